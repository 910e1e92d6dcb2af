/// A file or folder as an object: what makes it itself whichever name leads to it, and what is done
/// to it through a handle that has it open. Nothing here keeps state, and a failure is told by the
/// result.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/util/handles.h"

namespace vqsm {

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
/// Of the file or folder that the handle has open, read as the process: a user may be denied what
/// makes an object itself, the volume's serial among it, though not the object. None when the
/// system cannot tell.
std::optional<FileIdentity> GetHandleIdentity(HANDLE file);
/// What the system tells of an open object at no more cost than a look at its handle, unlike the
/// volume's serial or the final path. Of an object that was closed since, it still tells a new file
/// that took its index, as ext4 gives a freed inode number to the next new file: that one changed
/// later, unless it was made in the clock's tick of the other's last change.
struct OpenObjectStamp {
  int64_t index = 0;
  int64_t changeTime = 0;

  bool operator==(const OpenObjectStamp&) const = default;
};
/// None when the system cannot tell.
std::optional<OpenObjectStamp> GetOpenObjectStamp(HANDLE file);
/// Whether two handles have one file or folder open, told by its index on its volume, which no
/// other object on that volume has while both stay open, and, against an object of another volume,
/// by the time of its last change. A fraction of what their identities cost, but not proof against
/// a user who makes a file on another volume with the same index and changes it in the same tick.
Sameness CompareOpenObjects(HANDLE one, HANDLE other);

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
/// The folder in which the object bears the path's last name, open so that the object can be
/// looked for there later, whatever the path leads to by then. Null, with the system's error or
/// `kErrorOtherObject`, when the object is not found in it.
CheckedHandle OpenFolderOfObject(const wchar_t* path, const FileIdentity& object, DWORD& error);
/// What bears a name in a folder.
enum class NameBearer { Nothing, Object, Other };
/// Of the name in the folder that `OpenFolderOfObject` gave for `path`: nothing, a deletion still
/// pending included, the object, or another object or one that the system cannot tell. `alone`
/// asks for it as a deletion does, shared with nobody: then what another has open counts as
/// nothing, as some systems delete a file only once its last handle closes and tell no one that
/// the deletion is pending.
NameBearer FindInFolder(HANDLE folder, const wchar_t* path, const FileIdentity& object,
                        bool alone = false);
/// Whether the name in the folder that `OpenFolderOfObject` gave for `path` leads to the object
/// that `object` has open, as it does after the object was moved there.
bool IsObjectAtName(HANDLE folder, const wchar_t* path, HANDLE object);
/// The object, opened with `access` by the name in the folder that `OpenFolderOfObject` gave for
/// `path`, shared with everyone; null unless that name leads to a file of the object's index, the
/// folder standing for its volume.
CheckedHandle OpenObjectInFolder(HANDLE folder, const wchar_t* path, const FileIdentity& object,
                                 DWORD access);

/// Replaces the access list of the open object, which needs `WRITE_DAC`, by one that gives the
/// thread's user every right.
bool GrantFullControlToCaller(HANDLE file);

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

}  // namespace vqsm
