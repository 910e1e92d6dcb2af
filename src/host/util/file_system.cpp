#include "host/util/file_system.h"

#include <windows.h>

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "host/util/bounded_text.h"
#include "host/util/impersonation.h"
#include "host/util/long_paths.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr DWORD kMd5BlockSize = 4096;

DWORD ErrorOf(BOOL succeeded) { return succeeded ? ERROR_SUCCESS : GetLastError(); }

template <typename Char>
PathKind KindOfPath(const Char* path, DWORD (*getAttributes)(const Char*)) {
  const auto text = TextOrEmpty(path);
  if (text.empty()) return PathKind::Missing;
  if (text.ends_with('\\')) return PathKind::Folder;
  const DWORD attributes = getAttributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::Missing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::Folder : PathKind::File;
}

/// True when a file that the system has just deleted is still there, and nobody else's handle keeps
/// it: a system may answer a deletion before the file's last handle closes, and then fail at it.
bool IsLeftAfterDeletion(const wchar_t* path) {
  // Another handle makes this open a sharing violation, and a deletion still pending refuses it.
  const CheckedHandle file(
      CreateFileW(path, DELETE, /*dwShareMode=*/0, nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(file);
}

void CreateOneDirectory(const std::wstring& path) {
  if (!CreateDirectoryW(path.c_str(), nullptr)) return;
  SetFileAttributesWithRevert(true, path.c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

DWORD GetPathAttributesW(const wchar_t* path) {
  const auto entry = FindPathEntry(path);
  // A drive's root has no directory entry.
  return entry ? entry->dwFileAttributes : GetFileAttributesW(path);
}

DWORD GetPathAttributesA(const char* path) {
  WIN32_FIND_DATAA entry;
  const FindHandle search(FindFirstFileA(path, &entry));
  return search ? entry.dwFileAttributes : GetFileAttributesA(path);
}

PathKind GetPathKind(const char* path) { return KindOfPath(path, GetPathAttributesA); }

PathKind GetWidePathKind(const std::wstring& path) {
  return KindOfPath(path.c_str(), GetPathAttributesW);
}

std::optional<WIN32_FIND_DATAW> FindPathEntry(const wchar_t* path) {
  if (!path) return std::nullopt;
  WIN32_FIND_DATAW entry;
  const FindHandle search(FindFirstFileW(path, &entry));
  if (!search) return std::nullopt;
  return entry;
}

bool FileExistsW(const wchar_t* path) { return FindPathEntry(path).has_value(); }

bool IsNameFree(const wchar_t* path) {
  const CheckedHandle trial(CreateFileW(path, DELETE, /*dwShareMode=*/0, nullptr, CREATE_NEW,
                                        FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  if (trial) return true;
  // Where no file may be made at all, the move that would follow fails for itself.
  const DWORD error = GetLastError();
  return error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS;
}

std::optional<uint64_t> GetFileSizeByFind(const wchar_t* path) {
  const auto entry = FindPathEntry(path);
  if (!entry || (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  return FileSizeOf(*entry);
}

void AppendBackslash(std::wstring& path) {
  if (!path.empty() && !path.ends_with(L'\\')) path += L'\\';
}

std::wstring JoinPath(std::wstring_view folder, std::wstring_view name) {
  if (folder.empty()) return {};
  std::wstring path(folder);
  AppendBackslash(path);
  path += name;
  return path;
}

void CreateDirectoryTree(const std::wstring& filePath) {
  const size_t folderEnd = filePath.rfind(L'\\');
  if (folderEnd == filePath.npos) return;
  const DWORD attributes = GetPathAttributesW(filePath.substr(0, folderEnd).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;

  // What stands before the first backslash is a drive or the start of a network path.
  for (size_t end = filePath.find(L'\\'); end != folderEnd;) {
    end = filePath.find(L'\\', end + 1);
    CreateOneDirectory(filePath.substr(0, end));
  }
}

bool WriteAll(HANDLE file, std::span<const std::byte> data) {
  DWORD written = 0;
  return WriteFile(file, data.data(), data.size(), &written, nullptr) && written == data.size();
}

bool WriteWholeFile(const std::wstring& path, std::span<const std::byte> data) {
  CreateDirectoryTree(path);
  const CheckedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  const bool written = WriteAll(file.Get(), data);
  FlushFileBuffers(file.Get());
  return written;
}

bool SetFileAttributesWithRevert(bool mayRevert, const wchar_t* path, DWORD attributes) {
  return RetryAsProcessOnDenied(mayRevert,
                                [&] { return SetFileAttributesW(path, attributes) != FALSE; });
}

CheckedHandle CreateFileAsSelfOnDenied(const wchar_t* path, DWORD access, DWORD share,
                                       DWORD disposition, DWORD flags) {
  const bool writes = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
  return RetryAsProcessOnDenied(writes, [&] {
    return CheckedHandle(CreateFileW(path, access, share, nullptr, disposition, flags, nullptr));
  });
}

bool DeleteFileWithRetry(const wchar_t* path, DWORD* lastError) {
  const DWORD error = RetryWhileInUse([&](bool /*isRetry*/) {
    SetFileAttributesW(path, 0);
    if (!DeleteFileW(path)) return GetLastError();
    return IsLeftAfterDeletion(path) ? DWORD{ERROR_FILE_EXISTS} : DWORD{ERROR_SUCCESS};
  });
  if (lastError) *lastError = error;
  return error == ERROR_SUCCESS || IsNotFoundError(error);
}

bool MoveFileWithRetry(const wchar_t* source, const wchar_t* target, DWORD* lastError) {
  const DWORD error = RetryWhileInUse([&](bool isRetry) -> DWORD {
    const DWORD result = ErrorOf(MoveFileExW(source, target, 0));
    // Whoever held the file has removed it, which serves as well as the move.
    return isRetry && result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
  });
  if (lastError) *lastError = error;
  return error == ERROR_SUCCESS;
}

std::optional<Md5Digest> ComputeFileMd5(const wchar_t* path) {
  const CheckedHandle file(
      CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::nullopt;
  return ComputeFileMd5(file.Get());
}

std::optional<Md5Digest> ComputeFileMd5(HANDLE file) {
  CHashContext hash(HashId::Md5);
  std::byte block[kMd5BlockSize];
  for (DWORD read = kMd5BlockSize; read == kMd5BlockSize;) {
    if (!ReadFile(file, block, kMd5BlockSize, &read, nullptr)) return std::nullopt;
    hash.Update({block, read});
  }
  Md5Digest digest;
  if (!hash.Finish(digest)) return std::nullopt;
  return digest;
}

}  // namespace vqsm
