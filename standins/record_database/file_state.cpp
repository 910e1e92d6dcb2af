#include "record_database/file_state.h"

#include <windows.h>

#include <memory>

namespace hive {
namespace {

constexpr std::wstring_view kPrefix = LR"(\\?\)";
constexpr std::wstring_view kUncPrefix = LR"(\\?\UNC\)";
constexpr std::wstring_view kUncStart = LR"(\\)";

uint64_t Join(uint32_t high, uint32_t low) { return (uint64_t{high} << 32) | low; }

}  // namespace

std::optional<FileState> ReadFileState(const std::wstring& path) {
  // Without access to the data, the open succeeds whoever else has the file open.
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::unique_ptr<void, decltype(&CloseHandle)> file(handle, CloseHandle);
  BY_HANDLE_FILE_INFORMATION info{};
  FILE_BASIC_INFO times{};
  if (!GetFileInformationByHandle(handle, &info) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &times, sizeof(times))) {
    return std::nullopt;
  }
  return FileState{
      .size = Join(info.nFileSizeHigh, info.nFileSizeLow),
      .writeTime = static_cast<uint64_t>(times.LastWriteTime.QuadPart),
      .changeTime = static_cast<uint64_t>(times.ChangeTime.QuadPart),
      .volume = info.dwVolumeSerialNumber,
      .index = Join(info.nFileIndexHigh, info.nFileIndexLow),
  };
}

std::wstring PlainPath(std::wstring_view path) {
  if (path.starts_with(kUncPrefix)) {
    return std::wstring(kUncStart).append(path.substr(kUncPrefix.size()));
  }
  return std::wstring(path.starts_with(kPrefix) ? path.substr(kPrefix.size()) : path);
}

std::wstring PathKey(std::wstring_view path) {
  const std::wstring plain = PlainPath(path);
  std::wstring key = plain;
  const int length = static_cast<int>(plain.size());
  LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, plain.data(), length, key.data(), length);
  return key;
}

}  // namespace hive
