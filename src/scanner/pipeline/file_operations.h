/// Deleting and renaming a detected file, on the thread that scans it. An administrator whom the
/// thread impersonates and who is refused gets a second attempt as the process. A file that stays
/// keeps its attributes and its access list.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/util/file_objects.h"
#include "host/util/file_system.h"
#include "scanner/model/task.h"

namespace vqsm {

enum class FileActionResult {
  Failed,
  Done,
  DoneAtRestart,  ///< The file is in use, and lies on a local fixed drive.
};

// Both act on the object at `path` only when it is still the one that was scanned, `scanned`, and
// through its own handle. Where the path leads to another object, or to none, they fail and touch
// nothing: so does a file that another scan has deleted or renamed already. A task's file-operation
// hook is offered the path once the object has been found at it, and whatever the hook opens the
// object for meets nothing of ours. `held`, where there is one, has had the object open since its
// scan, so that no new file could take its identity; they let go of it as the action needs.

/// One that the system says it deleted but that stays counts as failed. Of a named stream only the
/// stream is deleted.
FileActionResult DeleteDetectedObject(std::wstring_view path,
                                      const std::optional<FileIdentity>& scanned,
                                      CheckedHandle held, LocationClass location,
                                      IPWH_TaskWrap& task);
/// Gives the file the first free name of `ListNeutralNames`, and never overwrites another file.
/// When one of these names holds the same content already, the file is deleted instead.
FileActionResult RenameDetectedObject(std::wstring_view path,
                                      const std::optional<FileIdentity>& scanned,
                                      CheckedHandle held, LocationClass location,
                                      IPWH_TaskWrap& task);

/// What `path` leads to, open for its attributes only and in no one's way, when it is the object
/// that was scanned still; null otherwise.
CheckedHandle OpenAtItsName(std::wstring_view path, const std::optional<FileIdentity>& scanned);
/// True when `path` leads to the object that was scanned still: before it is handed to another
/// component that acts on it by its name alone.
bool IsStillAtItsName(std::wstring_view path, const std::optional<FileIdentity>& scanned);

/// The path with each digit in place of its extension's first character, or as its extension. None
/// for a name that ends in a dot or has such an extension already.
std::vector<std::wstring> ListNeutralNames(std::wstring_view path);

enum class ExistingTarget { Keep, Replace };

/// Leaves a move to the next restart; a deletion for an empty target.
bool MoveOnReboot(std::wstring_view source, std::wstring_view target, ExistingTarget existing);

}  // namespace vqsm
