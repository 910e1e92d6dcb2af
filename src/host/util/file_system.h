/// Files and folders by path. Nothing here keeps state, and a failure is told by the result. What
/// is done to an object through its own handle, whatever its name leads to, is in `file_objects.h`.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/util/digest.h"
#include "host/util/handles.h"

namespace vqsm {

/// What Wine shows for bytes of a name that are not valid UTF-8, whichever bytes they are.
inline constexpr wchar_t kReplacementCharacter = L'\uFFFD';

enum class PathKind { Folder = 0, File = 1, Missing = 2 };

inline bool IsNotFoundError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

/// `INVALID_FILE_ATTRIBUTES` for a missing path. Works also for a file that is locked.
DWORD GetPathAttributesW(const wchar_t* path);
DWORD GetPathAttributesA(const char* path);
/// A path that ends in a backslash counts as a folder without a look at the disk.
PathKind GetPathKind(const char* path);
PathKind GetWidePathKind(const std::wstring& path);
/// The first directory entry that matches the path.
std::optional<WIN32_FIND_DATAW> FindPathEntry(const wchar_t* path);
inline uint64_t FileSizeOf(const WIN32_FIND_DATAW& entry) {
  return ULARGE_INTEGER{{entry.nFileSizeLow, entry.nFileSizeHigh}}.QuadPart;
}
bool FileExistsW(const wchar_t* path);
/// False when anything stands at the path, as a new file cannot be made there. Some systems neither
/// list nor open a link that leads nowhere, yet move a file onto it as onto a free name.
bool IsNameFree(const wchar_t* path);
std::optional<uint64_t> GetFileSizeByFind(const wchar_t* path);

/// Ends a text that is not empty with a backslash.
void AppendBackslash(std::wstring& path);
/// A folder and a name with one backslash between them; empty for an empty folder.
std::wstring JoinPath(std::wstring_view folder, std::wstring_view name);

/// Creates the folders above a file.
void CreateDirectoryTree(const std::wstring& filePath);
/// True when all of `data` was written.
bool WriteAll(HANDLE file, std::span<const std::byte> data);
bool WriteWholeFile(const std::wstring& path, std::span<const std::byte> data);

/// With `mayRevert`, an administrator who is refused tries once more as the process.
bool SetFileAttributesWithRevert(bool mayRevert, const wchar_t* path, DWORD attributes);
/// `CreateFileW`; an administrator who is refused write access tries once more as the process.
/// The last error is that of the last attempt.
CheckedHandle CreateFileAsSelfOnDenied(const wchar_t* path, DWORD access, DWORD share,
                                       DWORD disposition, DWORD flags);

/// Makes `attempt`, which takes whether it is a retry and gives an error code, again while the file
/// is in use, for up to five seconds. Gives the last error code.
template <typename Attempt>
DWORD RetryWhileInUse(const Attempt& attempt) {
  constexpr int kAttempts = 5;
  constexpr DWORD kPauseMs = 1000;
  for (int i = 0; i < kAttempts; ++i) {
    const DWORD error = attempt(/*isRetry=*/i != 0);
    if (error != ERROR_SHARING_VIOLATION) return error;
    Sleep(kPauseMs);
  }
  return ERROR_SHARING_VIOLATION;
}

// These two wait up to five seconds for a file that is in use.
/// A file that is gone already counts as deleted, and so does one that goes when another handle to
/// it closes. One that the system said it deleted and that stays is not: `ERROR_FILE_EXISTS`.
bool DeleteFileWithRetry(const wchar_t* path, DWORD* lastError = nullptr);
bool MoveFileWithRetry(const wchar_t* source, const wchar_t* target, DWORD* lastError = nullptr);

/// None unless the whole file could be read.
std::optional<Md5Digest> ComputeFileMd5(const wchar_t* path);
/// From the handle's current position, which must be the start; it needs read access.
std::optional<Md5Digest> ComputeFileMd5(HANDLE file);

}  // namespace vqsm
