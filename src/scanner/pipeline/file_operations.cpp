#include "scanner/pipeline/file_operations.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <optional>
#include <utility>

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

/// The file that an operation is about.
struct DetectedFile {
  DetectedFile(std::wstring_view name, LocationClass location, IPWH_TaskWrap& owner)
      : path(ToFileSystemPath(name)),
        local(location == LocationClass::LocalFixed),
        isStream(HasAlternateStreamName(path)),
        attributes(GetPathAttributesW((isStream ? OwnerOfStream(path) : path).c_str())),
        task(owner) {}

  bool HasAttributes() const { return attributes != INVALID_FILE_ATTRIBUTES; }
  bool IsFolder() const {
    return !isStream && HasAttributes() && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  bool IsHooked() const { return task.HasFileOperationHook() && task.IsFileOperationHookReady(); }
  bool ClearAttributes() const {
    return SetFileAttributesWithRevert(local, path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  void RestoreAttributesOn(const std::wstring& name) const {
    if (!HasAttributes()) return;
    // The name of a stream that is gone no longer leads to its owner.
    SetFileAttributesWithRevert(local, (isStream ? OwnerOfStream(path) : name).c_str(), attributes);
  }

  std::wstring path;
  bool local;
  bool isStream;     ///< Its attributes and its access list are then those of its owner.
  DWORD attributes;  ///< As they were before the operation.
  IPWH_TaskWrap& task;
};

/// True when the thread's user may delete the file with the access list that it has.
bool MayDeleteAlready(const std::wstring& path) {
  const CheckedHandle file(CreateFileW(path.c_str(), DELETE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
  return static_cast<bool>(file);
}

/// The access list of a file that is to be deleted, and whether it has been replaced since. Some
/// systems derive other permissions from a list and cannot take even the same list back unchanged,
/// so a list is replaced only where the deletion needs it.
class SavedAccessList {
 public:
  explicit SavedAccessList(std::wstring path) : path_(std::move(path)) {
    GetNamedSecurityInfoW(path_.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                          &list_, nullptr, descriptor_.Put());
  }

  /// Makes the file deletable for the thread's user.
  void GrantDeletion() {
    if (!MayDeleteAlready(path_)) replaced_ |= GrantFullControlToCaller(path_);
  }

  /// After a refusal: a folder may let the file be deleted while the file's own list keeps its
  /// attributes from being cleared. False when the list was replaced already, or cannot be.
  bool GrantAfterRefusal() {
    if (replaced_) return false;
    replaced_ = GrantFullControlToCaller(path_);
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
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor_.Get(), &control, &revision);
    const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED)
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    return SetNamedSecurityInfoW(path_.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | inheritance, nullptr, nullptr, list_,
                                 nullptr) == ERROR_SUCCESS;
  }

  std::wstring path_;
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

// ---- Deleting ----

DWORD DeleteOnce(const DetectedFile& file) {
  DWORD hookError = ERROR_SUCCESS;
  if (file.IsHooked() && file.task.RunFileOperationHook(file.path, {}, hookError)) {
    return ERROR_SUCCESS;
  }
  DWORD error = ERROR_SUCCESS;
  if (DeleteFileWithRetry(file.path.c_str(), &error)) return ERROR_SUCCESS;
  return hookError != ERROR_SUCCESS ? hookError : error;
}

FileActionResult DeleteDetectedFile(const DetectedFile& file, SavedAccessList& accessList) {
  std::optional<bool> attributesCleared;
  const DWORD error = WithRetryAsProcess(file, [&] {
    // A stream's owner is innocent; if it is a folder, all that lies in it would inherit the list.
    if (!file.isStream) accessList.GrantDeletion();
    if (!attributesCleared.has_value()) {
      attributesCleared = !file.task.ShouldResetAttributesBeforeDelete() || file.ClearAttributes();
    }
    DWORD error = DeleteOnce(file);
    if (error == ERROR_ACCESS_DENIED && !file.isStream && accessList.GrantAfterRefusal()) {
      if (attributesCleared == false) attributesCleared = file.ClearAttributes();
      error = DeleteOnce(file);
    }
    return error;
  });
  if (error == ERROR_SUCCESS) return FileActionResult::Done;
  const bool scheduled = attributesCleared == true && IsBusy(error) && file.local &&
                         MoveOnReboot(file.path, {}, ExistingTarget::Replace);
  return scheduled ? FileActionResult::DoneAtRestart : FileActionResult::Failed;
}

// ---- Renaming ----

bool DeleteIfSameContent(const std::wstring& source, const std::wstring& candidate) {
  // A link to the source, or its short name, would go with it and leave nothing.
  const auto sourceIdentity = GetFileIdentity(source.c_str());
  const auto candidateIdentity = GetFileIdentity(candidate.c_str());
  if (!sourceIdentity || !candidateIdentity || sourceIdentity == candidateIdentity) return false;
  const std::optional<Md5Digest> digest = ComputeFileMd5(source.c_str());
  return digest && digest == ComputeFileMd5(candidate.c_str()) &&
         DeleteFileWithRetry(source.c_str());
}

DWORD MoveTo(const DetectedFile& file, const std::wstring& target) {
  DWORD error = ERROR_SUCCESS;
  if (file.IsHooked()) {
    if (file.task.RunFileOperationHook(file.path, target, error)) return ERROR_SUCCESS;
    return error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
  }
  return WithRetryAsProcess(file, [&] {
    MoveFileWithRetry(file.path.c_str(), target.c_str(), &error);
    return error;
  });
}

/// None when the next name is to be tried.
std::optional<FileActionResult> RenameTo(const DetectedFile& file, const std::wstring& target) {
  const PathKind occupant = GetWidePathKind(target);
  if (occupant == PathKind::File && DeleteIfSameContent(file.path, target)) {
    return FileActionResult::Done;
  }
  if (occupant != PathKind::Missing) return std::nullopt;

  const DWORD error = MoveTo(file, target);
  if (error == ERROR_SUCCESS) {
    file.RestoreAttributesOn(target);
    return FileActionResult::Done;
  }
  if (IsNotFoundError(error)) {
    return FileActionResult::Failed;
  }
  if (!IsBusy(error)) return std::nullopt;
  // The system accepts a stream's move now, and fails at it when nobody is there to be told.
  const bool scheduled =
      file.local && !file.isStream && MoveOnReboot(file.path, target, ExistingTarget::Keep);
  return scheduled ? FileActionResult::DoneAtRestart : FileActionResult::Failed;
}

FileActionResult RenameDetectedFile(const DetectedFile& file) {
  const bool mustClear =
      file.task.ShouldResetAttributesBeforeDelete() && !file.task.HasFileOperationHook();
  const bool cleared = file.HasAttributes() && file.ClearAttributes();
  if (mustClear && !cleared) return FileActionResult::Failed;
  for (const std::wstring& name : ListNeutralNames(file.path)) {
    if (const auto result = RenameTo(file, ToFileSystemPath(name))) return *result;
  }
  return FileActionResult::Failed;
}

}  // namespace

FileActionResult DeleteDetectedObject(std::wstring_view path, LocationClass location,
                                      IPWH_TaskWrap& task) {
  const NoWow64Redirection realFolders;
  const DetectedFile file(path, location, task);
  if (path.empty() || file.IsFolder()) return FileActionResult::Failed;
  SavedAccessList accessList(file.path);

  const FileActionResult result = DeleteDetectedFile(file, accessList);
  const bool failed = result == FileActionResult::Failed;
  if (failed || file.isStream) file.RestoreAttributesOn(file.path);
  if (failed) accessList.Restore();
  return result;
}

FileActionResult RenameDetectedObject(std::wstring_view path, LocationClass location,
                                      IPWH_TaskWrap& task) {
  const NoWow64Redirection realFolders;
  const DetectedFile file(path, location, task);
  if (path.empty() || file.IsFolder()) return FileActionResult::Failed;

  const FileActionResult result = RenameDetectedFile(file);
  if (result != FileActionResult::Done) file.RestoreAttributesOn(file.path);
  return result;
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
