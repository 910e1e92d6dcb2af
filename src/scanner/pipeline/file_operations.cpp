#include "scanner/pipeline/file_operations.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "host/util/file_objects.h"
#include "host/util/file_system.h"
#include "host/util/impersonation.h"
#include "host/util/long_paths.h"
#include "host/util/os_info.h"
#include "host/util/volumes.h"

namespace vqsm {
namespace {

/// The file or folder that a named stream belongs to.
std::wstring OwnerOfStream(std::wstring_view stream) {
  constexpr size_t kDriveLength = 2;
  const size_t nameStart = std::max(stream.find_last_of(L"\\/") + 1, kDriveLength);
  return ToFileSystemPath(stream.substr(0, stream.find(L':', nameStart)));
}

/// The file or folder that a named stream belongs to, open to have its attributes put back.
CheckedHandle OpenStreamOwner(bool local, const std::wstring& stream) {
  const std::wstring owner = OwnerOfStream(stream);
  // The user may be denied what the process may do.
  return RetryAsProcessOnDenied(local, [&] {
    return CheckedHandle(
        CreateFileW(owner.c_str(), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  });
}

/// What an action needs of the scanned object, whose name may lead elsewhere by now.
constexpr DWORD kActionAccess = DELETE | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
/// What is held of it while the task's hook acts on it by its name: nothing that the hook could
/// meet, whatever it opens the object for.
constexpr DWORD kHookAccess = FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;

/// The file that an operation is about.
struct DetectedFile {
  DetectedFile(std::wstring_view name, const FileIdentity& scanned, CheckedHandle scanHold,
               LocationClass location, IPWH_TaskWrap& owner)
      : path(ToFileSystemPath(name)),
        identity(scanned),
        held(std::move(scanHold)),
        local(location == LocationClass::LocalFixed),
        isStream(HasAlternateStreamName(path)),
        task(owner) {}

  bool IsHooked() const { return task.HasFileOperationHook() && task.IsFileOperationHookReady(); }
  /// The object itself, opened for the action; `error` tells why not.
  CheckedHandle Open(DWORD access, DWORD& error, bool once = false) const {
    return OpenSameObject(path.c_str(), access, identity, error, once);
  }
  /// The object itself, held while the task's hook acts on it. The hook may have rights that the
  /// user lacks, so it needs no more of the user than that the object can be told.
  CheckedHandle OpenForHook(DWORD& error) const {
    CheckedHandle object = Open(kHookAccess, error);
    if (!object && error == ERROR_ACCESS_DENIED) object = Open(/*access=*/0, error);
    return object;
  }
  /// Once the object is marked for deletion: some systems delete it only when the last handle to
  /// it closes.
  void LetGo() const { held.Reset(); }

  std::wstring path;
  const FileIdentity& identity;
  /// The object since its scan, so that no new file can take its identity meanwhile.
  mutable CheckedHandle held;
  bool local;
  bool isStream;  ///< Its attributes and its access list are then those of its owner.
  IPWH_TaskWrap& task;
};

/// The attributes of an open object, cleared for the action and put back unless it succeeds.
class ClearedAttributes : Pinned {
 public:
  /// Reads them; clears them when `clear`, as a read-only file cannot be deleted or renamed.
  ClearedAttributes(HANDLE file, bool clear) : file_(file) {
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(file, &information)) return;
    attributes_ = information.dwFileAttributes;
    cleared_ = clear && SetHandleAttributes(file, FILE_ATTRIBUTE_NORMAL);
  }
  ~ClearedAttributes() {
    if (cleared_ && !keep_) SetHandleAttributes(file_, attributes_);
  }

  bool Cleared() const { return cleared_; }
  bool Known() const { return attributes_ != INVALID_FILE_ATTRIBUTES; }
  /// After a move: the file takes them along to its new name.
  void Restore() {
    if (cleared_) SetHandleAttributes(file_, attributes_);
    keep_ = true;
  }
  /// After a deletion: nothing is left to restore.
  void Drop() { keep_ = true; }
  /// What they were, when they were cleared.
  std::optional<DWORD> Replaced() const {
    return cleared_ ? std::optional(attributes_) : std::nullopt;
  }

 private:
  HANDLE file_;
  DWORD attributes_ = INVALID_FILE_ATTRIBUTES;
  bool cleared_ = false;
  bool keep_ = false;
};

/// The access list of a file that is to be deleted, and whether it has been replaced since. Some
/// systems derive other permissions from a list and cannot take even the same list back unchanged,
/// so a list is replaced only where the deletion needs it: when the user is denied, not when
/// another program holds the file.
class SavedAccessList {
 public:
  explicit SavedAccessList(const DetectedFile& file) : file_(file) {}

  /// Makes the file deletable for the thread's user. False when the list was replaced already, or
  /// cannot be; a list that cannot be saved to be put back is not replaced.
  bool Grant() {
    if (replaced_ || file_.isStream) return false;  // A stream's owner is innocent.
    DWORD error = ERROR_SUCCESS;
    const CheckedHandle file = file_.Open(READ_CONTROL | WRITE_DAC, error, /*once=*/true);
    if (!file) return false;
    if (!descriptor_ &&
        GetSecurityInfo(file.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &list_, nullptr, descriptor_.Put()) != ERROR_SUCCESS) {
      descriptor_.Reset();
      return false;
    }
    replaced_ = GrantFullControlToCaller(file.Get());
    return replaced_;
  }

  /// Whoever replaced the list may now be the only one who can put it back.
  void Restore() {
    if (!replaced_ || !descriptor_ || TryRestore()) return;
    const ActAsProcess asProcess;
    TryRestore();
  }

 private:
  bool TryRestore() {
    DWORD error = ERROR_SUCCESS;
    const CheckedHandle file = file_.Open(WRITE_DAC, error, /*once=*/true);
    if (!file) return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor_.Get(), &control, &revision);
    const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED)
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    return SetSecurityInfo(file.Get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inheritance,
                           nullptr, nullptr, list_, nullptr) == ERROR_SUCCESS;
  }

  const DetectedFile& file_;
  UniqueResource<PSECURITY_DESCRIPTOR, PlainCloser<LocalFree>> descriptor_;
  ACL* list_ = nullptr;  ///< Inside the descriptor.
  bool replaced_ = false;
};

/// A running program's file answers an administrator with a denial.
bool IsBusy(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         (error == ERROR_ACCESS_DENIED && IsCallerAdministrator());
}

/// `attempt` gives an error code, and so does this.
template <typename Attempt>
DWORD WithRetryAsProcess(const DetectedFile& file, const Attempt& attempt) {
  const DWORD error = attempt();
  SavedImpersonation saved;
  return file.local && MayRetryAsProcess(error) && saved.SaveAndRevert() ? attempt() : error;
}

/// The list of operations at the restart holds names only. So the object is found at its name
/// once more just before, and its attributes are cleared through its own handle, which no program
/// that holds it can refuse.
bool ScheduleAtRestart(const DetectedFile& file, std::wstring_view target,
                       ExistingTarget existing) {
  DWORD error = ERROR_SUCCESS;
  const CheckedHandle attributes = file.Open(FILE_WRITE_ATTRIBUTES, error, /*once=*/true);
  if (!attributes) return false;
  ClearedAttributes cleared(attributes.Get(), /*clear=*/true);
  const bool mustClear = file.task.ShouldResetAttributesBeforeDelete();
  if ((mustClear && !cleared.Cleared()) || !MoveOnReboot(file.path, target, existing)) {
    return false;
  }
  cleared.Drop();
  return true;
}

// ---- Deleting ----

/// True unless the object that was just deleted has left its folder, its name free or its
/// deletion pending until another's handle closes. A system may answer a deletion before the
/// object's last handle closes and then fail at it, as when its path leads elsewhere by then; what
/// stands at the path tells nothing of the object.
bool IsLeftAfterDeletion(const DetectedFile& file, HANDLE folder) {
  return FindInFolder(folder, file.path.c_str(), file.identity, /*alone=*/true) !=
         NameBearer::Nothing;
}

/// Puts the attributes that were cleared for a deletion back on the file that it left, found in its
/// folder, as its path may lead elsewhere by then.
void RestoreLeftAttributes(const DetectedFile& file, HANDLE folder, std::optional<DWORD> replaced) {
  const CheckedHandle left =
      replaced ? OpenObjectInFolder(folder, file.path.c_str(), file.identity, FILE_WRITE_ATTRIBUTES)
               : CheckedHandle();
  if (left) SetHandleAttributes(left.Get(), *replaced);
}

/// Once the object has been marked for deletion, or handed to the hook to delete: lets go of it,
/// as some systems delete a file only when its last handle closes, and tells whether it has left
/// its folder; without `folder`, it is taken to have left. A file that stays gets its attributes
/// back.
bool HasLeftOnceLetGo(const DetectedFile& file, CheckedHandle& object,
                      ClearedAttributes& attributes, HANDLE folder) {
  attributes.Drop();
  file.LetGo();
  object.Reset();
  if (!folder || !IsLeftAfterDeletion(file, folder)) return true;
  RestoreLeftAttributes(file, folder, attributes.Replaced());
  return false;
}

/// True when the task's hook has deleted the object. `hookError` is the hook's. The hook acts by
/// the object's name, which may lead to another file by then; where the user may not open the
/// object's folder to look for it there, the hook's word is taken.
bool DeleteThroughHook(const DetectedFile& file, DWORD& hookError) {
  DWORD error = ERROR_SUCCESS;
  CheckedHandle object = file.OpenForHook(error);
  if (!object) return false;
  const CheckedHandle folder = OpenFolderOfObject(file.path.c_str(), file.identity, error);
  if (!folder && error == kErrorOtherObject) return false;
  ClearedAttributes attributes(object.Get(), /*clear=*/true);
  if (!file.task.RunFileOperationHook(file.path, {}, hookError)) return false;
  return HasLeftOnceLetGo(file, object, attributes, folder.Get());
}

DWORD DeleteOwnWay(const DetectedFile& file, SavedAccessList& accessList, bool& busy) {
  DWORD error = ERROR_SUCCESS;
  CheckedHandle object = file.Open(kActionAccess, error);
  if (!object && error == ERROR_ACCESS_DENIED && accessList.Grant()) {
    object = file.Open(kActionAccess, error);
  }
  busy = !object && IsBusy(error);
  if (!object) return error;
  const CheckedHandle folder = OpenFolderOfObject(file.path.c_str(), file.identity, error);
  if (!folder) return error;
  ClearedAttributes attributes(object.Get(), /*clear=*/true);
  if (file.task.ShouldResetAttributesBeforeDelete() && !attributes.Cleared()) {
    return ERROR_ACCESS_DENIED;
  }
  error = MarkForDeletion(object.Get());
  // The object is open for deletion and no longer read-only, so a refusal now is no lack of rights
  // that another access list would mend: a running program's image refuses to go while it runs.
  busy = error == ERROR_ACCESS_DENIED && attributes.Cleared();
  if (error != ERROR_SUCCESS) return error;
  return HasLeftOnceLetGo(file, object, attributes, folder.Get()) ? DWORD{ERROR_SUCCESS}
                                                                  : DWORD{ERROR_FILE_EXISTS};
}

/// The task's hook is offered the deletion first.
DWORD DeleteOnce(const DetectedFile& file, SavedAccessList& accessList, bool& busy) {
  DWORD hookError = ERROR_SUCCESS;
  if (file.IsHooked() && DeleteThroughHook(file, hookError)) return ERROR_SUCCESS;
  const DWORD error = DeleteOwnWay(file, accessList, busy);
  return error != ERROR_SUCCESS && hookError != ERROR_SUCCESS ? hookError : error;
}

FileActionResult DeleteDetectedFile(const DetectedFile& file, SavedAccessList& accessList) {
  bool busy = false;
  const DWORD error = WithRetryAsProcess(file, [&] { return DeleteOnce(file, accessList, busy); });
  if (error == ERROR_SUCCESS) return FileActionResult::Done;
  const bool scheduled = busy && file.local && ScheduleAtRestart(file, {}, ExistingTarget::Replace);
  return scheduled ? FileActionResult::DoneAtRestart : FileActionResult::Failed;
}

// ---- Renaming ----

/// Deletes the open object when the candidate holds what it holds.
bool DeleteIfSameContent(const DetectedFile& file, HANDLE object, const std::wstring& candidate) {
  // A link to the object, or its short name, would go with it and leave nothing.
  const auto candidateIdentity = GetFileIdentity(candidate.c_str());
  if (!candidateIdentity ||
      CompareIdentities(*candidateIdentity, file.identity) != Sameness::Other) {
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  const CheckedHandle reading = file.Open(GENERIC_READ, error, /*once=*/true);
  const std::optional<Md5Digest> digest = reading ? ComputeFileMd5(reading.Get()) : std::nullopt;
  if (!digest || digest != ComputeFileMd5(candidate.c_str())) return false;
  // The comparison may have taken long, and some systems delete what the name leads to by then.
  // The object is held open for deletion, unless it is held for a hook.
  const bool hooked = file.IsHooked();
  const CheckedHandle again = file.Open(hooked ? DELETE : 0, error, /*once=*/true);
  if (!again || MarkForDeletion(hooked ? again.Get() : object) != ERROR_SUCCESS) return false;
  file.LetGo();
  return true;
}

DWORD MoveTo(const DetectedFile& file, HANDLE object, const std::wstring& target) {
  DWORD error = ERROR_SUCCESS;
  if (file.IsHooked()) {
    if (file.task.RunFileOperationHook(file.path, target, error)) return ERROR_SUCCESS;
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
  }
  // Some systems move what the object's name leads to by then, not the object itself; and looking
  // for a free name may have taken long.
  if (!file.Open(/*access=*/0, error, /*once=*/true)) return error;
  return RenameOpenObject(object, target);
}

/// Moves the object to `target` in its own folder and tells whether it went there: some systems
/// move what the object's path leads to at that moment, and so does a hook that moves it by name,
/// which may be another file, or a file in another folder once a folder on the path has become a
/// link. A second name of the object made at the target meanwhile would lead to it as well, so its
/// own name must no longer do so.
DWORD MoveAndCheck(const DetectedFile& file, HANDLE object, HANDLE folder,
                   const std::wstring& target) {
  const DWORD error = MoveTo(file, object, target);
  if (error != ERROR_SUCCESS) return error;
  // The hook may move the object by a copy, which is another object; it is gone from its name all
  // the same.
  const bool moved = (file.IsHooked() || IsObjectAtName(folder, target.c_str(), object)) &&
                     !IsObjectAtName(folder, file.path.c_str(), object);
  return moved ? DWORD{ERROR_SUCCESS} : kErrorOtherObject;
}

bool IsTaken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

/// None when the next name is to be tried. `busy` when the move was refused for a program that
/// holds the file, and may be done at the restart.
std::optional<FileActionResult> RenameTo(const DetectedFile& file, HANDLE object, HANDLE folder,
                                         ClearedAttributes& attributes, const std::wstring& target,
                                         DWORD& error, bool& busy, bool& deletedForTwin) {
  const PathKind occupant = GetWidePathKind(target);
  if (occupant == PathKind::File && DeleteIfSameContent(file, object, target)) {
    attributes.Drop();
    deletedForTwin = true;
    return FileActionResult::Done;
  }
  if (occupant != PathKind::Missing || !IsNameFree(target.c_str())) return std::nullopt;

  error = MoveAndCheck(file, object, folder, target);
  if (error == ERROR_SUCCESS) {
    attributes.Restore();
    return FileActionResult::Done;
  }
  if (IsNotFoundError(error) || error == kErrorOtherObject) return FileActionResult::Failed;
  // Someone else took the name meanwhile, or it cannot be had.
  if (IsTaken(error) || !IsBusy(error)) return std::nullopt;
  busy = true;
  return FileActionResult::Failed;
}

/// The first of the neutral names that nothing has.
std::optional<std::wstring> FirstFreeName(const DetectedFile& file) {
  for (const std::wstring& name : ListNeutralNames(file.path)) {
    std::wstring target = ToFileSystemPath(name);
    if (GetWidePathKind(target) == PathKind::Missing && IsNameFree(target.c_str())) return target;
  }
  return std::nullopt;
}

FileActionResult RenameDetectedFile(const DetectedFile& file) {
  const bool mustClear =
      file.task.ShouldResetAttributesBeforeDelete() && !file.task.HasFileOperationHook();
  std::optional<FileActionResult> result;
  bool busy = false;
  // Where a twin takes its place, the file is deleted, and the deletion is to be seen.
  bool deletedForTwin = false;
  std::optional<DWORD> clearedForTwin;
  CheckedHandle folder;
  WithRetryAsProcess(file, [&] {
    DWORD error = ERROR_SUCCESS;
    const CheckedHandle object =
        file.IsHooked() ? file.OpenForHook(error) : file.Open(kActionAccess, error);
    busy = !object && IsBusy(error);
    if (!object) return error;
    folder = OpenFolderOfObject(file.path.c_str(), file.identity, error);
    if (!folder) {
      result = FileActionResult::Failed;
      return error;
    }
    ClearedAttributes attributes(object.Get(), /*clear=*/true);
    if (!attributes.Known() || (mustClear && !attributes.Cleared())) {
      result = FileActionResult::Failed;
      return DWORD{ERROR_ACCESS_DENIED};
    }
    for (const std::wstring& name : ListNeutralNames(file.path)) {
      result = RenameTo(file, object.Get(), folder.Get(), attributes, ToFileSystemPath(name), error,
                        busy, deletedForTwin);
      if (!result) continue;
      if (deletedForTwin) clearedForTwin = attributes.Replaced();
      return error;
    }
    result = FileActionResult::Failed;
    return error;
  });
  if (deletedForTwin && IsLeftAfterDeletion(file, folder.Get())) {
    RestoreLeftAttributes(file, folder.Get(), clearedForTwin);
    return FileActionResult::Failed;
  }
  if (result && !busy) return *result;
  if (!busy || !file.local || file.isStream) return FileActionResult::Failed;
  // The system accepts a stream's move now, and fails at it when nobody is there to be told.
  const std::optional<std::wstring> target = FirstFreeName(file);
  const bool scheduled = target && ScheduleAtRestart(file, *target, ExistingTarget::Keep);
  return scheduled ? FileActionResult::DoneAtRestart : FileActionResult::Failed;
}

}  // namespace

FileActionResult DeleteDetectedObject(std::wstring_view path,
                                      const std::optional<FileIdentity>& scanned,
                                      CheckedHandle held, LocationClass location,
                                      IPWH_TaskWrap& task) {
  const NoWow64Redirection realFolders;
  if (path.empty() || !scanned) return FileActionResult::Failed;
  const DetectedFile file(path, *scanned, std::move(held), location, task);
  // Of a stream the owner's attributes are cleared, and the owner stays. They are put back through
  // its own handle, as its name may lead to another file by then.
  const CheckedHandle owner =
      file.isStream ? OpenStreamOwner(file.local, file.path) : CheckedHandle();
  BY_HANDLE_FILE_INFORMATION ownerInformation;
  const bool ownerKnown = owner && GetFileInformationByHandle(owner.Get(), &ownerInformation);
  SavedAccessList accessList(file);

  const FileActionResult result = DeleteDetectedFile(file, accessList);
  // A file left for the restart is still there meanwhile, and the restart needs no list of ours.
  if (result != FileActionResult::Done) accessList.Restore();
  if (ownerKnown) SetHandleAttributes(owner.Get(), ownerInformation.dwFileAttributes);
  return result;
}

FileActionResult RenameDetectedObject(std::wstring_view path,
                                      const std::optional<FileIdentity>& scanned,
                                      CheckedHandle held, LocationClass location,
                                      IPWH_TaskWrap& task) {
  const NoWow64Redirection realFolders;
  if (path.empty() || !scanned) return FileActionResult::Failed;
  return RenameDetectedFile(DetectedFile(path, *scanned, std::move(held), location, task));
}

CheckedHandle OpenAtItsName(std::wstring_view path, const std::optional<FileIdentity>& scanned) {
  const NoWow64Redirection realFolders;
  if (path.empty() || !scanned) return {};
  DWORD error = ERROR_SUCCESS;
  return OpenSameObject(ToFileSystemPath(path).c_str(), /*access=*/0, *scanned, error,
                        /*once=*/true);
}

bool IsStillAtItsName(std::wstring_view path, const std::optional<FileIdentity>& scanned) {
  return static_cast<bool>(OpenAtItsName(path, scanned));
}

std::vector<std::wstring> ListNeutralNames(std::wstring_view path) {
  const size_t mark = path.find_last_of(L".\\/:");
  if (mark == path.npos || mark == 0 || mark + 1 == path.size()) return {};
  const bool hasExtension = path[mark] == L'.';
  if (hasExtension && path[mark + 1] >= L'0' && path[mark + 1] <= L'9') return {};

  std::wstring name = std::wstring(path) + (hasExtension ? L"" : L".0");
  const size_t position = hasExtension ? mark + 1 : name.size() - 1;
  std::vector<std::wstring> names;
  for (wchar_t digit = L'0'; digit <= L'9'; ++digit) {
    name[position] = digit;
    names.push_back(name);
  }
  return names;
}

bool MoveOnReboot(std::wstring_view source, std::wstring_view target, ExistingTarget existing) {
  const std::wstring from = ToFileSystemPath(source);
  const std::wstring to = ToFileSystemPath(target);
  const DWORD replace = existing == ExistingTarget::Replace ? MOVEFILE_REPLACE_EXISTING : 0;

  const NoWow64Redirection realFolders;
  SavedImpersonation saved;  // The list of pending moves is closed to ordinary users.
  CheckBool(saved.SaveAndRevert());
  const bool scheduled = MoveFileExW(from.c_str(), to.empty() ? nullptr : to.c_str(),
                                     MOVEFILE_DELAY_UNTIL_REBOOT | replace);
  CheckBool(saved.Restore());
  return scheduled;
}

}  // namespace vqsm
