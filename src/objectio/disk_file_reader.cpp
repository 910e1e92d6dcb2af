/*
 * Opens a file with Win32 calls, falling back to an alternate copy when a wide-name read is denied
 * or blocked, and then serves reads, writes and seeks on the handle. The reader tracks the file
 * pointer itself: each transfer advances the tracked position, a failed one makes it unknown, and
 * a seek to where the pointer already stands costs no system call. A size is remembered only for
 * files opened for reading alone, since writes could change it.
 */
#include "objectio/disk_file_reader.h"

#include <string_view>
#include <utility>

#include "host/util/bounded_text.h"
#include "host/util/file_system.h"
#include "host/util/impersonation.h"
#include "host/util/os_info.h"
#include "host/util/perf_timer.h"
#include "host/util/text.h"
#include "host/util/volumes.h"
#include "objectio/alternate_copy.h"
#include "scanner/model/object_scan_request.h"
#include "scanner/model/task.h"
#include "scanner/model/thread_scan_context.h"

namespace vqsm {
namespace {

constexpr uint32_t kDefaultBlockSize = 4096;

/// The arguments of `CreateFile`.
struct Win32Open {
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
};

Win32Open ToWin32(const DiskOpenOptions& options) {
  Win32Open open;
  // The modes are bits, tested in this order: write wins over read-write when both are set, and
  // with neither the access stays read-only, even for a created file.
  if ((options.mode & VQSM_XIO_MODE_CREATE) != 0) {
    open.disposition = CREATE_ALWAYS;
    if (options.attributes == VQSM_XIO_CREATE_READ_ONLY) open.flags |= FILE_ATTRIBUTE_READONLY;
  }
  if ((options.mode & VQSM_XIO_MODE_WRITE) != 0) {
    open.access = GENERIC_WRITE;
  } else if ((options.mode & VQSM_XIO_MODE_READ_WRITE) != 0) {
    open.access = GENERIC_READ | GENERIC_WRITE;
  }
  if (options.share == VQSM_XIO_SHARE_NONE) open.share = 0;
  if (options.share == VQSM_XIO_SHARE_READ) open.share = FILE_SHARE_READ;
  if (options.share == VQSM_XIO_SHARE_WRITE) open.share = FILE_SHARE_WRITE;
  return open;
}

/// The system's own files are the ones that have several links.
bool IsScanningWindowsFolder() {
  const ObjectScanRequest* request = CurrentScanRequest();
  if (!request) return false;
  const std::string_view name = FieldText(request->narrowName);
  return name.size() >= g_windowsFolder.size() &&
         !StringsDifferNoCaseA(name.substr(0, g_windowsFolder.size()), g_windowsFolder);
}

bool CallsForAlternateCopy(DWORD error) {
  // A denial leads to the copy only for an administrator; sharing and lock conflicts do so for any
  // caller.
  if (error == ERROR_ACCESS_DENIED) return IsCallerAdministrator();
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

}  // namespace

DWORD CDiskFileReader::Open(const char* name, const DiskOpenOptions& options) {
  const PerfTimer timer;
  const NoWow64Redirection realFolders;
  const Win32Open open = ToWin32(options);
  readOnly_ = open.access == GENERIC_READ;
  file_.Reset(
      CreateFileA(name, open.access, open.share, nullptr, open.disposition, open.flags, nullptr));
  return file_ ? ERROR_SUCCESS : GetLastError();
}

DWORD CDiskFileReader::Open(const wchar_t* name, const DiskOpenOptions& options) {
  const PerfTimer timer;
  const NoWow64Redirection realFolders;
  Win32Open open = ToWin32(options);
  readOnly_ = open.access == GENERIC_READ;
  const bool expectSmallFile = readOnly_ && options.smallFileHint;
  // This replaces the attribute flags rather than adding to them.
  if (expectSmallFile) open.flags = FILE_FLAG_SEQUENTIAL_SCAN;
  useFileInformation_ = IsScanningWindowsFolder();

  file_ = CreateFileAsSelfOnDenied(name, open.access, open.share, open.disposition, open.flags);
  if (!file_) {
    // Read at once, before the attempts below can change it. If the copy cannot be had either, the
    // caller gets this first error.
    const DWORD error = GetLastError();
    if (!CallsForAlternateCopy(error) || !OpenAlternateCopy(name, open.access)) return error;
  }
  // GetSize also fills cachedSize_ here, which GetPreferredBlockSize relies on. An unknown size
  // counts as the limit, so it never selects whole-file reading.
  wholeFile_ = expectSmallFile && GetSize().value_or(kSmallFileLimit) < kSmallFileLimit;
  return ERROR_SUCCESS;
}

bool CDiskFileReader::OpenAlternateCopy(const std::wstring& name, DWORD access) {
  // A copy could not take writes on behalf of the file, so any write access rules it out, as does
  // a remote path.
  if ((access & GENERIC_WRITE) != 0 || IsRemotePath(name)) return false;
  IPWH_TaskWrap* task = CurrentScanTask();
  IAlternateCopySource* source = GetAlternateCopySource();
  if (!task || !task->GetRawReadPath() || !source) return false;

  auto copy = source->AcquireAlternateCopy(name);
  if (!copy) return false;
  alternateCopy_ = std::move(*copy);
  file_ = CreateFileAsSelfOnDenied(alternateCopy_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  // The copy is given back at once, because Close returns early when no file is open and would not
  // do it.
  if (!file_) ReleaseAlternateCopy();
  return static_cast<bool>(file_);
}

void CDiskFileReader::ReleaseAlternateCopy() {
  if (alternateCopy_.empty()) return;
  if (IAlternateCopySource* source = GetAlternateCopySource()) {
    source->ReleaseAlternateCopy(alternateCopy_);
  }
  alternateCopy_.clear();
}

bool CDiskFileReader::Close() {
  if (!file_) return true;
  const PerfTimer timer;
  // The handle on the copy must be closed before the copy is given back to its source.
  file_.Reset();
  ReleaseAlternateCopy();
  return true;
}

bool CDiskFileReader::MovePointer(int64_t offset, DWORD method) {
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(file_.Get(), {.QuadPart = offset}, &position, method)) return false;
  position_ = position.QuadPart;
  return true;
}

bool CDiskFileReader::Seek(int64_t offset, SeekOrigin origin) {
  switch (origin) {
    case SeekOrigin::Begin:
      // An unknown position equals no offset, so the pointer is then really moved. After 4096
      // bytes read from the start, a seek to 4096 returns here without a system call.
      return position_ == static_cast<uint64_t>(offset) || MovePointer(offset, FILE_BEGIN);
    case SeekOrigin::Current:
      return MovePointer(offset, FILE_CURRENT);
    case SeekOrigin::End:
      return MovePointer(offset, FILE_END);
  }
  // An enum can hold a value outside its enumerators; such an origin fails and moves nothing.
  return false;
}

std::optional<uint64_t> CDiskFileReader::GetPosition() {
  // A move by 0 leaves the pointer in place and only reports where it stands. If that fails too,
  // the result is empty.
  if (!position_) MovePointer(0, FILE_CURRENT);
  return position_;
}

std::optional<uint32_t> CDiskFileReader::Advance(bool succeeded, DWORD count) {
  if (!succeeded) {
    // After a failure the pointer may stand anywhere, so the next seek or position query has to
    // ask the system.
    position_.reset();
    return std::nullopt;
  }
  if (position_) *position_ += count;
  return count;
}

std::optional<uint32_t> CDiskFileReader::Read(std::span<std::byte> buffer) {
  DWORD read = 0;
  const bool succeeded = ReadFile(file_.Get(), buffer.data(), buffer.size(), &read, nullptr);
  return Advance(succeeded, read);
}

std::optional<uint32_t> CDiskFileReader::Write(std::span<const std::byte> data) {
  DWORD written = 0;
  const bool succeeded = WriteFile(file_.Get(), data.data(), data.size(), &written, nullptr);
  return Advance(succeeded, written);
}

std::optional<uint64_t> CDiskFileReader::GetSize() {
  if (cachedSize_) return cachedSize_;

  LARGE_INTEGER size{};
  uint32_t linkCount = 1;
  BY_HANDLE_FILE_INFORMATION information;
  // Only this call yields the link count. If it is not wanted or fails, the plain size query is
  // used and the count stays 1.
  if (useFileInformation_ && GetFileInformationByHandle(file_.Get(), &information)) {
    size.LowPart = information.nFileSizeLow;
    size.HighPart = static_cast<LONG>(information.nFileSizeHigh);
    linkCount = information.nNumberOfLinks;
  } else if (!GetFileSizeEx(file_.Get(), &size)) {
    return std::nullopt;
  }
  if (ObjectScanRequest* request = CurrentScanRequest()) request->linkCount = linkCount;
  if (size.QuadPart < 0) return std::nullopt;
  if (readOnly_) cachedSize_ = size.QuadPart;
  return size.QuadPart;
}

bool CDiskFileReader::SetEndOfFile(int64_t size) {
  // The system cuts or extends the file at its pointer, so the pointer has to be moved first, and
  // it stays at the new end.
  return Seek(size, SeekOrigin::Begin) && ::SetEndOfFile(file_.Get());
}

uint32_t CDiskFileReader::GetPreferredBlockSize(bool& /*allowDoubling*/) const {
  // The cast loses nothing, as wholeFile_ is set only for sizes below kSmallFileLimit.
  return wholeFile_ && cachedSize_ ? static_cast<uint32_t>(*cachedSize_) : kDefaultBlockSize;
}

}  // namespace vqsm
