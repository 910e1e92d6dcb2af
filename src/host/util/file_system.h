/// Files and folders by path. Nothing here keeps state, and a failure is told by the result.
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

/// What makes a file or folder itself, whichever link, short name or long-path form leads to it.
struct FileIdentity {
  DWORD volumeSerial = 0;
  uint64_t index = 0;
  /// Where it ends up once every link is followed. Kept only on a volume without a serial number,
  /// where indexes repeat from one volume to the next: Wine gives every mount the serial 0, a
  /// drive's root included.
  std::wstring finalPath;

  /// False where another object could have the same identity: on a volume without a serial number,
  /// when the final path could not be had or lost characters that the system could not show.
  bool IsCertain() const;

  auto operator<=>(const FileIdentity&) const = default;
};

/// How two identities compare. Equal identities of which one is uncertain may still be two objects.
enum class Sameness { Same, Other, Unknown };
Sameness CompareIdentities(const FileIdentity& one, const FileIdentity& other);

/// Of the file or folder that links lead to, or else of what stands at the path, a final link
/// itself where the system can tell. None when it cannot be opened.
std::optional<FileIdentity> GetFileIdentity(const wchar_t* path, bool followFinalLink = true);
/// Of the file or folder that the handle has open. None when the system cannot tell.
std::optional<FileIdentity> GetHandleIdentity(HANDLE file);

/// The error of a path that leads to another object than the one expected, or perhaps another.
inline constexpr DWORD kErrorOtherObject = ERROR_FILE_INVALID;

/// Opens what stands at the path, a final link rather than where it leads wherever the system can
/// tell them apart, and keeps it open only when it is `expected` and bears the path's last name in
/// the path's folder: a link at the path, followed or not, is never taken for the object. Any other
/// object is left as it was. Opened for `DELETE`, it is shared with nobody who would delete, move
/// or replace it meanwhile. Unless `once`, a file in use is tried again as by
/// `DeleteFileWithRetry`. On failure, `error` is the system's or `kErrorOtherObject`.
CheckedHandle OpenSameObject(const wchar_t* path, DWORD access, const FileIdentity& expected,
                             DWORD& error, bool once = false);
/// Copies the content and the attributes of a file open for reading, from its start, into a new
/// file that the copy does not replace, and gives the new file's identity. What was copied is
/// removed again when the copy fails.
std::optional<FileIdentity> CopyToNewFile(HANDLE source, const wchar_t* target);
/// Through a handle that has `FILE_WRITE_ATTRIBUTES`; 0 as `attributes` leaves them as they are.
bool SetHandleAttributes(HANDLE file, DWORD attributes);
/// The object goes when its last handle closes. Needs `DELETE` access; gives an error code.
DWORD MarkForDeletion(HANDLE file);
/// Moves the open object to `target`, which it never replaces. Needs `DELETE` access; gives an
/// error code.
DWORD RenameOpenObject(HANDLE file, const std::wstring& target);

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

// These two wait up to five seconds for a file that is in use.
/// A file that is gone already counts as deleted, and so does one that goes when another handle to
/// it closes. One that the system said it deleted and that stays is not: `ERROR_FILE_EXISTS`.
bool DeleteFileWithRetry(const wchar_t* path, DWORD* lastError = nullptr);
bool MoveFileWithRetry(const wchar_t* source, const wchar_t* target, DWORD* lastError = nullptr);

/// Replaces the access list of the open object, which needs `WRITE_DAC`, by one that gives the
/// thread's user every right.
bool GrantFullControlToCaller(HANDLE file);

/// None unless the whole file could be read.
std::optional<Md5Digest> ComputeFileMd5(const wchar_t* path);
/// From the handle's current position, which must be the start; it needs read access.
std::optional<Md5Digest> ComputeFileMd5(HANDLE file);

}  // namespace vqsm
