// The host services for files.
#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>

#include "engines/engine_handle_list.h"
#include "engines/host_services.h"
#include "host/util/boundary.h"
#include "host/util/impersonation.h"
#include "objectio/xio_lib.h"

namespace vqsm {
namespace {

constexpr uint64_t kLargestSize = std::numeric_limits<int64_t>::max();

/// By `VQSM_OPEN_*`.
constexpr uint32_t kAccessOfMode[] = {VQSM_XIO_MODE_READ, VQSM_XIO_MODE_WRITE,
                                      VQSM_XIO_MODE_READ_WRITE,
                                      VQSM_XIO_MODE_READ_WRITE | VQSM_XIO_MODE_CREATE};

uint32_t VQSM_CDECL HostGetLastError() {
  switch (GetXioLib().GetLastLibraryError()) {
    case VQSM_XIO_ERROR_NONE:
    case VQSM_XIO_ERROR_END_OF_FILE:
    case VQSM_XIO_ERROR_NO_MORE_MEMBERS:
      return VQSM_HOST_ERROR_NONE;
    case VQSM_XIO_ERROR_OUT_OF_MEMORY:
      return VQSM_HOST_ERROR_OUT_OF_MEMORY;
    case VQSM_XIO_ERROR_FILE_NOT_FOUND:
    case VQSM_XIO_ERROR_PATH_NOT_FOUND:
      return VQSM_HOST_ERROR_NOT_FOUND;
    case VQSM_XIO_ERROR_ACCESS_DENIED:
      return VQSM_HOST_ERROR_ACCESS_DENIED;
    case VQSM_XIO_ERROR_SHARING_VIOLATION:
      return VQSM_HOST_ERROR_SHARING_VIOLATION;
    case VQSM_XIO_ERROR_READ:
    case VQSM_XIO_ERROR_WRITE:
      return VQSM_HOST_ERROR_READ_OR_WRITE;
    case VQSM_XIO_ERROR_DISK_FULL:
      return VQSM_HOST_ERROR_DISK_FULL;
    case VQSM_XIO_ERROR_UNSUPPORTED_FORMAT:
      return VQSM_HOST_ERROR_UNSUPPORTED_FORMAT;
    case VQSM_XIO_ERROR_DAMAGED:
    case VQSM_XIO_ERROR_TRUNCATED:
      return VQSM_HOST_ERROR_DAMAGED;
    case VQSM_XIO_ERROR_ENCRYPTED:
      return VQSM_HOST_ERROR_ENCRYPTED;
    default:
      return VQSM_HOST_ERROR_OTHER;
  }
}

std::optional<FileHandleId> OpenForEngine(FileHandleId parent, const char* name, uint32_t access,
                                          bool dropImpersonation) {
  if (const auto object = BorrowedEngineHandle::ByKey(name)) {
    return object->ReuseForEngine(parent, access);
  }
  SavedImpersonation impersonation;
  if (dropImpersonation) impersonation.SaveAndRevert();
  const auto file = GetXioLib().OpenFile(parent, name, {.mode = access, .anyThread = true});
  const bool deletable = parent == kNoParent && !dropImpersonation;
  if (file) AddEngineOpenedFile(*file, deletable ? name : nullptr);
  return file;
}

uint32_t VQSM_CDECL HostOpenFile(uint32_t parent, const char* name, uint32_t mode,
                                 uint32_t dropImpersonation) {
  if (!name || mode >= std::size(kAccessOfMode)) return VQSM_NO_FILE;
  return AtBoundary(VQSM_NO_FILE, [&] {
    return OpenForEngine(parent, name, kAccessOfMode[mode], dropImpersonation != 0)
        .value_or(VQSM_NO_FILE);
  });
}

uint32_t VQSM_CDECL HostCloseFile(uint32_t file) {
  return AtBoundary(0U, [&] { return CloseFileForEngine(file); });
}

template <typename Move>
uint32_t MoveBytes(const void* buffer, uint32_t* count, const Move& move) {
  if (!count) return 0;
  *count = 0;
  if (!buffer) return 0;
  return AtBoundary(0U, [&] {
    const std::optional<uint32_t> moved = move();
    *count = moved.value_or(0);
    return moved.has_value();
  });
}

uint32_t VQSM_CDECL HostReadFile(uint32_t file, void* buffer, uint32_t size, uint32_t* bytesRead) {
  return MoveBytes(buffer, bytesRead, [&] { return GetXioLib().ReadFile(file, buffer, size); });
}

uint32_t VQSM_CDECL HostWriteFile(uint32_t file, const void* buffer, uint32_t size,
                                  uint32_t* bytesWritten) {
  return MoveBytes(buffer, bytesWritten, [&] { return GetXioLib().WriteFile(file, buffer, size); });
}

uint64_t VQSM_CDECL HostGetFileSize64(uint32_t file) {
  return AtBoundary(VQSM_NO_SIZE64, [&] {
    const auto size = GetXioLib().GetFileSize(file);
    return size ? std::min(*size, kLargestSize) : VQSM_NO_SIZE64;
  });
}

uint64_t VQSM_CDECL HostTellFile64(uint32_t file) {
  return AtBoundary(VQSM_NO_SIZE64,
                    [&] { return GetXioLib().TellFile(file).value_or(VQSM_NO_SIZE64); });
}

uint64_t VQSM_CDECL HostSeekFile64(uint32_t file, int64_t offset, uint32_t origin) {
  if (origin > VQSM_SEEK_END) return VQSM_NO_SIZE64;
  const bool moved = AtBoundary(
      false, [&] { return GetXioLib().SeekFile(file, offset, static_cast<SeekOrigin>(origin)); });
  return moved ? HostTellFile64(file) : VQSM_NO_SIZE64;
}

uint32_t FitTo32Bits(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, VQSM_NO_SIZE));
}

uint32_t VQSM_CDECL HostGetFileSize(uint32_t file) { return FitTo32Bits(HostGetFileSize64(file)); }

uint32_t VQSM_CDECL HostTellFile(uint32_t file) { return FitTo32Bits(HostTellFile64(file)); }

uint32_t VQSM_CDECL HostSeekFile(uint32_t file, int32_t offset, uint32_t origin) {
  return FitTo32Bits(HostSeekFile64(file, offset, origin));
}

uint32_t VQSM_CDECL HostTruncateFile(uint32_t file) {
  const uint64_t position = HostTellFile64(file);
  if (position > kLargestSize) return 0;
  return AtBoundary(0U,
                    [&] { return GetXioLib().SetFileSize(file, static_cast<int64_t>(position)); });
}

}  // namespace

void FillFileServices(ZnaHostServices& services) {
  services.getLastError = HostGetLastError;
  services.openFile = HostOpenFile;
  services.readFile = HostReadFile;
  services.writeFile = HostWriteFile;
  services.closeFile = HostCloseFile;
  services.getFileSize = HostGetFileSize;
  services.tellFile = HostTellFile;
  services.seekFile = HostSeekFile;
  services.truncateFile = HostTruncateFile;
  services.getFileSize64 = HostGetFileSize64;
  services.tellFile64 = HostTellFile64;
  services.seekFile64 = HostSeekFile64;
}

}  // namespace vqsm
