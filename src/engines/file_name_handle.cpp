#include "engines/file_name_handle.h"

#include <utility>

#include "host/util/file_objects.h"
#include "host/util/file_system.h"
#include "host/util/impersonation.h"
#include "host/util/long_paths.h"
#include "host/util/os_info.h"
#include "host/util/text.h"
#include "objectio/xio_lib.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

/// Shares reading and writing, as every code does that the file-access library has no name for.
constexpr uint32_t kDefaultShare = 0;

constexpr wchar_t kDisinfectionSuffix[] = L".$DIS";

}  // namespace

bool CPluginFileNameHandle::SetObjectName(const void* key, const wchar_t* name,
                                          IPWH_TaskWrap* task) {
  const std::lock_guard lock(lock_);
  key_ = key;
  task_ = task;
  wideName_ = name;
  scanned_.Forget();
  if (!name) return false;
  if (!(task && task->KeepsObjectNameAsGiven()) && NeedsLongPathPrefix(name)) {
    ownName_ = AddLongPathPrefix(name);
    wideName_ = ownName_.c_str();
  }
  return true;
}

void CPluginFileNameHandle::SetObjectName(const void* key, std::string_view narrowName,
                                          IPWH_TaskWrap* task) {
  const std::lock_guard lock(lock_);
  key_ = key;
  task_ = task;
  SetNarrowName(narrowName);
}

void CPluginFileNameHandle::SetNarrowName(std::string_view name) {
  const std::lock_guard lock(lock_);
  narrowName_ = name;
  wideName_ = nullptr;
  scanned_.Forget();
}

void CPluginFileNameHandle::SetWideName(std::wstring_view name) {
  const std::lock_guard lock(lock_);
  scanned_.Forget();
  ownName_ = name;
  wideName_ = ownName_.c_str();
  narrowName_.clear();
}

void CPluginFileNameHandle::Reset() {
  const std::lock_guard lock(lock_);
  wideName_ = nullptr;
  ownName_.clear();
  narrowName_.clear();
  savedName_.clear();
  savedAttributes_ = INVALID_FILE_ATTRIBUTES;
  clearedObject_.Reset();
  scanned_.Forget();
  copyIdentity_.reset();
  file_ = 0;
  keptFile_ = 0;
  rewindOnReuse_ = false;
  reopenedForEngine_ = false;
  keepsHandle_ = false;
}

void CPluginFileNameHandle::PushFileRecord(std::shared_ptr<HiveDbRecord> record) {
  const std::lock_guard lock(lock_);
  records_.push_back(std::move(record));
}

void CPluginFileNameHandle::PopFileRecord() {
  const std::lock_guard lock(lock_);
  if (!records_.empty()) records_.pop_back();
}

std::shared_ptr<HiveDbRecord> CPluginFileNameHandle::GetTopFileRecord() const {
  const std::lock_guard lock(lock_);
  return records_.empty() ? nullptr : records_.back();
}

// ---- Opening and closing ----

void ScannedIdentity::Forget() {
  identity_.reset();
  source_ = 0;
  lost_ = false;
  held_.Reset();
}

const std::optional<FileIdentity>& ScannedIdentity::Read(HANDLE source) {
  source_ = 0;
  if (source) identity_ = GetHandleIdentity(source);
  lost_ = !identity_;
  return identity_;
}

void ScannedIdentity::Hold(HANDLE object) {
  // Reading attributes only, it is in nobody's way: sharing does not govern such a handle.
  held_.Reset(ReOpenFile(object, FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0));
}

std::optional<FileIdentity> CPluginFileNameHandle::GetScannedIdentity() {
  const std::lock_guard lock(lock_);
  return ReadScannedIdentity();
}

void CPluginFileNameHandle::HoldScannedObject() {
  const std::lock_guard lock(lock_);
  // A member has no file of its own, a raw-access path leads to the object by another road, and a
  // disinfection copy is no object of the scan.
  if (scanned_.IsHeld() || !IsOpen() || parent_ != kNoParent || !wideName_ ||
      IsRawAccess(/*nested=*/false) || !savedName_.empty() || !ReadScannedIdentity()) {
    return;
  }
  // The scan's own handle, or one that was found to have the object as it was opened.
  if (const BorrowedDiskFile disk(file_); disk) scanned_.Hold(disk.Get());
}

CheckedHandle CPluginFileNameHandle::TakeScannedObject() {
  const std::lock_guard lock(lock_);
  return scanned_.TakeHold();
}

const std::optional<FileIdentity>& CPluginFileNameHandle::ReadScannedIdentity() {
  const FileHandleId source = scanned_.Source();
  if (source == 0) return scanned_.Get();
  // Once the scan's handle has been closed by another, its number may stand for another file.
  if (file_ != source && keptFile_ != source) return scanned_.Read(nullptr);
  const BorrowedDiskFile disk(source);
  return scanned_.Read(disk.Get());
}

void CPluginFileNameHandle::KeepIdentityBeforeClosing(FileHandleId file) {
  if (file != 0 && file == scanned_.Source()) ReadScannedIdentity();
}

bool CPluginFileNameHandle::IsRawAccess(bool nested) const {
  return !nested && task_ && task_->IsRawAccessHiddenObject();
}

void CPluginFileNameHandle::NoteHiddenObjectIdentity() {
  // Its content comes by another road, and what its name leads to is what an action may touch.
  if (scanned_.IsKnown() || !wideName_) return;
  const NoWow64Redirection realFolders;
  scanned_.Set(GetFileIdentity(wideName_, /*followFinalLink=*/false));
}

bool CPluginFileNameHandle::CheckOpenedIdentity(uint32_t opened, const wchar_t* path) {
  const NoWow64Redirection realFolders;
  const BorrowedDiskFile disk(opened);
  if (!scanned_.IsKnown()) {
    // Read from the handle only when it is needed, or before the handle is closed.
    if (disk) {
      scanned_.ReadLater(opened);
    } else {
      scanned_.Set(GetFileIdentity(path));
    }
    return true;
  }
  const std::optional<FileIdentity>& expected = ExpectedIdentity();
  const std::optional<FileIdentity> found =
      disk ? GetHandleIdentity(disk.Get()) : GetFileIdentity(path);
  return found && expected && CompareIdentities(*found, *expected) == Sameness::Same;
}

const std::optional<FileIdentity>& CPluginFileNameHandle::ExpectedIdentity() {
  // A disinfection copy stands in for the object under a name of its own.
  return savedName_.empty() ? ReadScannedIdentity() : copyIdentity_;
}

bool CPluginFileNameHandle::Open(uint32_t parent, uint32_t access, bool nested) {
  const std::lock_guard lock(lock_);
  if (deleted_.exchange(false)) file_ = 0;
  if (parent != kKeepParent) parent_ = parent;
  const XioOpenOptions options{.mode = access, .share = kDefaultShare};
  std::optional<FileHandleId> opened;
  if (parent_ != kNoParent) {
    opened = GetXioLib().OpenFile(parent_, narrowName_.c_str(), options);
    if (opened) keepsHandle_ = true;
  } else if (IsRawAccess(nested)) {
    if (const wchar_t* path = task_->UsesRawObjectAccess()) {
      opened = GetXioLib().OpenFileW(kNoParent, path, options);
    }
    if (opened) NoteHiddenObjectIdentity();
  } else if (wideName_) {
    // An open for writing may empty the file before it can be checked.
    DWORD error = ERROR_SUCCESS;
    const bool writes = access != VQSM_XIO_MODE_READ;
    const std::optional<FileIdentity>& expected = ExpectedIdentity();
    // Once the object's identity is lost, its name may lead anywhere, and nothing can show where.
    if (!expected && scanned_.IsKnown()) return false;
    if (writes && expected && !OpenSameObject(wideName_, 0, *expected, error, /*once=*/true)) {
      return false;
    }
    // Made anew, it would be emptied as it is opened: before what was opened could be checked.
    const bool recreates = expected && (access & VQSM_XIO_MODE_CREATE) != 0;
    XioOpenOptions existing = options;
    if (recreates) existing.mode &= ~VQSM_XIO_MODE_CREATE;
    opened = GetXioLib().OpenFileW(kNoParent, wideName_, existing);
    if (opened && (!CheckOpenedIdentity(*opened, wideName_) ||
                   (recreates && !GetXioLib().SetFileSize(*opened, 0)))) {
      GetXioLib().CloseFile(*opened);
      opened.reset();
    }
  }
  if (opened) file_ = *opened;
  return opened.has_value();
}

void CPluginFileNameHandle::Attach(uint32_t fileAccessHandle, uint32_t parent, uint32_t access) {
  const std::lock_guard lock(lock_);
  file_ = fileAccessHandle;
  parent_ = parent;
  deleted_ = false;
  if (access == VQSM_XIO_MODE_READ) keepsHandle_ = true;
  if (fileAccessHandle == 0 || scanned_.IsKnown() || parent != kNoParent || !wideName_) return;
  if (IsRawAccess(/*nested=*/false)) {
    NoteHiddenObjectIdentity();
  } else {
    CheckOpenedIdentity(fileAccessHandle, wideName_);
  }
}

bool CPluginFileNameHandle::Close(bool pop) {
  const std::lock_guard lock(lock_);
  if (pop) PopFileRecord();
  if (pop || reopenedForEngine_ || engineOpened_) return CloseCurrent();
  keepsHandle_ = false;
  rewindOnReuse_ = true;
  if (deleted_) file_ = 0;
  return true;
}

bool CPluginFileNameHandle::CloseFileAccess(bool keepIdentity) {
  const std::lock_guard lock(lock_);
  if (!keepIdentity) scanned_.DropSource();
  if (keptFile_ != 0) EndEngineCall();
  return CloseCurrent();
}

bool CPluginFileNameHandle::CloseCurrent() {
  KeepIdentityBeforeClosing(file_);
  // Forgotten first: the close frees the number for another thread's file.
  const FileHandleId file = file_.exchange(0);
  reopenedForEngine_ = false;
  rewindOnReuse_ = true;
  return deleted_.exchange(false) || (file != 0 && GetXioLib().CloseFile(file));
}

// ---- Reading ----

std::optional<uint64_t> CPluginFileNameHandle::GetFileSize64() {
  return IsOpen() ? GetXioLib().GetFileSize(file_) : std::nullopt;
}

bool CPluginFileNameHandle::Read(void* buffer, uint32_t size, uint32_t& bytesRead) {
  rewindOnReuse_ = true;
  const auto count = IsOpen() ? GetXioLib().ReadFile(file_, buffer, size) : std::nullopt;
  bytesRead = count.value_or(0);
  return count.has_value();
}

bool CPluginFileNameHandle::ReadAt(uint64_t offset, void* buffer, uint32_t size,
                                   uint32_t& bytesRead) {
  bytesRead = 0;
  return Seek(offset) && Read(buffer, size, bytesRead);
}

bool CPluginFileNameHandle::Seek(uint64_t offset) {
  rewindOnReuse_ = true;
  return IsOpen() && GetXioLib().SeekFile(file_, static_cast<int64_t>(offset));
}

bool CPluginFileNameHandle::IsExecutableImage() {
  const auto position = IsOpen() ? GetXioLib().TellFile(file_) : std::nullopt;
  if (!position) return false;
  WORD signature = 0;
  uint32_t bytesRead = 0;
  const bool read = ReadAt(0, &signature, sizeof(signature), bytesRead);
  Seek(*position);
  return read && bytesRead == sizeof(signature) && signature == IMAGE_DOS_SIGNATURE;
}

// ---- The file on disk ----

bool CPluginFileNameHandle::SaveAndClearAttributes(bool mayRevert, IPWH_TaskWrap* task) {
  const std::lock_guard lock(lock_);
  const NoWow64Redirection realFolders;
  savedAttributes_ = INVALID_FILE_ATTRIBUTES;
  clearedObject_.Reset();
  if (const wchar_t* hookedPath = task ? task->HasFileOperationHook() : nullptr) {
    savedAttributes_ = GetPathAttributesW(hookedPath);
    return savedAttributes_ != INVALID_FILE_ATTRIBUTES &&
           SetFileAttributesWithRevert(/*mayRevert=*/false, hookedPath, 0);
  }
  const std::optional<FileIdentity>& expected = ExpectedIdentity();
  if (!wideName_ || !expected) return false;
  const auto open = [&] {
    DWORD error = ERROR_SUCCESS;
    CheckedHandle file =
        OpenSameObject(wideName_, FILE_WRITE_ATTRIBUTES, *expected, error, /*once=*/true);
    SetLastError(error);
    return file;
  };
  CheckedHandle object = open();
  SavedImpersonation saved;  // The user may be denied what the process may do.
  if (!object && mayRevert && MayRetryAsProcess(GetLastError()) && saved.SaveAndRevert()) {
    object = open();
  }
  BY_HANDLE_FILE_INFORMATION information;
  if (!object || !GetFileInformationByHandle(object.Get(), &information)) return false;
  savedAttributes_ = information.dwFileAttributes;
  clearedObject_ = std::move(object);
  return SetHandleAttributes(clearedObject_.Get(), FILE_ATTRIBUTE_NORMAL);
}

bool CPluginFileNameHandle::RestoreAttributes() {
  const std::lock_guard lock(lock_);
  const CheckedHandle object = std::move(clearedObject_);
  if (savedAttributes_ == INVALID_FILE_ATTRIBUTES || !wideName_) return false;
  const NoWow64Redirection realFolders;
  // It may have taken the process's rights to clear them.
  if (!object) return SetFileAttributesWithRevert(/*mayRevert=*/true, wideName_, savedAttributes_);
  if (savedName_.empty()) return SetHandleAttributes(object.Get(), savedAttributes_);
  // The object itself stays as it is, so that the copy can replace it.
  DWORD error = ERROR_SUCCESS;
  const CheckedHandle copy = copyIdentity_ ? OpenSameObject(wideName_, FILE_WRITE_ATTRIBUTES,
                                                            *copyIdentity_, error, /*once=*/true)
                                           : CheckedHandle();
  return copy && SetHandleAttributes(copy.Get(), savedAttributes_);
}

bool CPluginFileNameHandle::MakeDisinfectionCopy(bool& busy) {
  const std::lock_guard lock(lock_);
  if (!savedName_.empty() || !wideName_) return false;
  const NoWow64Redirection realFolders;
  std::wstring copy = ToFileSystemPath(std::wstring(wideName_) + kDisinfectionSuffix);
  if (GetWidePathKind(copy) != PathKind::Missing) {
    busy = true;
    return false;
  }
  // The copy replaces the object at the next restart, so it must be a copy of the object itself.
  DWORD error = ERROR_SUCCESS;
  const std::optional<FileIdentity>& identity = ReadScannedIdentity();
  const CheckedHandle source =
      identity ? OpenSameObject(wideName_, GENERIC_READ, *identity, error) : CheckedHandle();
  if (!source || !(copyIdentity_ = CopyToNewFile(source.Get(), copy.c_str()))) return false;
  savedName_ = wideName_;
  ownName_ = std::move(copy);
  wideName_ = ownName_.c_str();
  return true;
}

bool CPluginFileNameHandle::DiscardDisinfectionCopy() {
  const std::lock_guard lock(lock_);
  // Without a copy the current name is the object's own.
  if (savedName_.empty() || !wideName_) return false;
  const NoWow64Redirection realFolders;
  // Its name may lead to another file by now.
  DWORD error = ERROR_SUCCESS;
  const CheckedHandle copy =
      copyIdentity_ ? OpenSameObject(wideName_, DELETE, *copyIdentity_, error, /*once=*/true)
                    : CheckedHandle();
  const bool deleted = copy && MarkForDeletion(copy.Get()) == ERROR_SUCCESS;
  copyIdentity_.reset();
  ownName_ = std::exchange(savedName_, {});
  wideName_ = ownName_.c_str();
  return deleted;
}

bool CPluginFileNameHandle::DeleteObjectFile() {
  const std::lock_guard lock(lock_);
  if (wideName_ || narrowName_.empty() || !IsOpen()) return false;
  const NoWow64Redirection realFolders;
  PopFileRecord();
  deleted_ = true;
  // Its name may lead to another file once it is closed.
  std::optional<FileIdentity> identity;
  if (const BorrowedDiskFile disk(file_); disk) identity = GetHandleIdentity(disk.Get());
  if (!GetXioLib().CloseFile(file_) || !identity) return false;
  DWORD error = ERROR_SUCCESS;
  const CheckedHandle file =
      OpenSameObject(AnsiToWide(narrowName_).c_str(), DELETE, *identity, error, /*once=*/true);
  return file && MarkForDeletion(file.Get()) == ERROR_SUCCESS;
}

// ---- Lending the object to engines ----

std::optional<uint32_t> CPluginFileNameHandle::ReuseForEngine(uint32_t parent, uint32_t access) {
  const std::lock_guard lock(lock_);
  const bool reused = access == VQSM_XIO_MODE_READ ? ReuseForReading() : Reopen(parent, access);
  return reused ? std::optional<uint32_t>(file_) : std::nullopt;
}

bool CPluginFileNameHandle::ReuseForReading() {
  if (!IsOpen()) {
    rewindOnReuse_ = true;
    return Open(kKeepParent, VQSM_XIO_MODE_READ, /*nested=*/false);
  }
  if (reopenedForEngine_) return false;
  if (rewindOnReuse_.exchange(true)) Seek(0);
  return true;
}

bool CPluginFileNameHandle::Reopen(uint32_t parent, uint32_t access) {
  if (IsOpen() && keepsHandle_) {
    // There is room for one handle only.
    KeepIdentityBeforeClosing(keptFile_);
    if (const FileHandleId older = keptFile_.exchange(file_)) GetXioLib().CloseFile(older);
    file_ = 0;
  } else if (IsOpen() && !CloseCurrent()) {
    return false;
  }
  rewindOnReuse_ = false;
  const FileHandleId ownParent = parent_;
  reopenedForEngine_ = Open(parent, access, /*nested=*/false);
  reopenRefused_ = !reopenedForEngine_;
  // One engine's wrong parent must not keep the others from the object.
  if (!reopenedForEngine_) parent_ = ownParent;
  return reopenedForEngine_;
}

bool CPluginFileNameHandle::CloseForEngine(uint32_t fileAccessHandle) {
  const std::lock_guard lock(lock_);
  if (fileAccessHandle == file_) return Close(/*pop=*/false);
  return fileAccessHandle == keptFile_ && ReleaseKeptHandle();
}

bool CPluginFileNameHandle::ReleaseKeptHandle() {
  keepsHandle_ = false;
  KeepIdentityBeforeClosing(keptFile_);
  const FileHandleId kept = keptFile_.exchange(0);
  return kept != 0 && GetXioLib().CloseFile(kept);
}

void CPluginFileNameHandle::EndEngineCall() {
  const std::lock_guard lock(lock_);
  ReleaseKeptHandle();
}

}  // namespace vqsm
