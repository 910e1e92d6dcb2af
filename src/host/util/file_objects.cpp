#include "host/util/file_objects.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "host/util/file_system.h"
#include "host/util/impersonation.h"
#include "host/util/long_paths.h"
#include "host/util/native_api.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr DWORD kCopyBlockSize = 0x10000;
/// Whatever others open the object for meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
/// The attributes that an existing file can be given; the others tell how it is stored.
constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

DWORD ErrorOf(BOOL succeeded) { return succeeded ? ERROR_SUCCESS : GetLastError(); }

/// Empty when the system cannot tell.
std::wstring GetFinalPath(HANDLE file) {
  std::wstring path(MAX_PATH, L'\0');
  const auto query = [&] {
    return GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  };
  DWORD length = query();
  if (length >= path.size()) {  // Then it is the size needed, the terminator included.
    path.resize(length);
    length = query();
  }
  path.resize(length < path.size() ? length : 0);
  return path;
}

}  // namespace

std::optional<OpenObjectStamp> GetOpenObjectStamp(HANDLE file) {
  constexpr ULONG kFileInternalInformation = 6;
  const auto query = GetNtQueryInformationFile();
  LARGE_INTEGER index{};
  NtIoStatusBlock ioStatus{};
  FILE_BASIC_INFO times;
  if (!query || query(file, &ioStatus, &index, sizeof(index), kFileInternalInformation) != 0 ||
      !GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof(times))) {
    return std::nullopt;
  }
  return OpenObjectStamp{.index = index.QuadPart, .changeTime = times.ChangeTime.QuadPart};
}

bool FileIdentity::IsCertain() const {
  return volumeSerial != 0 ||
         (!finalPath.empty() && finalPath.find(kReplacementCharacter) == finalPath.npos);
}

Sameness CompareIdentities(const FileIdentity& one, const FileIdentity& other) {
  if (one != other) return Sameness::Other;
  return one.IsCertain() ? Sameness::Same : Sameness::Unknown;
}

std::optional<FileIdentity> GetFileIdentity(const wchar_t* path, bool followFinalLink) {
  // Backup semantics let a folder be opened as well as a file.
  const DWORD flags =
      FILE_FLAG_BACKUP_SEMANTICS | (followFinalLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const CheckedHandle file(
      CreateFileW(path, FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr));
  if (!file) return std::nullopt;
  return GetHandleIdentity(file.Get());
}

namespace {

/// The folder part, a root's separator included, and the last name of a path, without a stream's.
std::pair<std::wstring_view, std::wstring_view> SplitPath(std::wstring_view path) {
  const size_t nameStart = path.find_last_of(L"\\/") + 1;
  std::wstring_view folder = path.substr(0, nameStart);
  if (folder.size() > 1 && !folder.ends_with(L":\\") && !folder.ends_with(L":/")) {
    folder.remove_suffix(1);
  }
  const std::wstring_view name = path.substr(nameStart);
  return {folder, name.substr(0, name.find(L':'))};
}

/// Some systems show a name that ends in dots or blanks without them.
bool IsSameName(std::wstring_view one, std::wstring_view other) {
  const auto trimmed = [](std::wstring_view name) {
    return name.substr(0, name.find_last_not_of(L". ") + 1);
  };
  return OrdinalNoCaseEqual{}(trimmed(one), trimmed(other));
}

/// The path's last name is `name`, or its short form is.
bool IsNamedSo(const wchar_t* path, std::wstring_view name) {
  if (IsSameName(SplitPath(path).second, name)) return true;
  std::wstring longPath(GetLongPathNameW(path, nullptr, 0), L'\0');
  const DWORD length = GetLongPathNameW(path, longPath.data(), static_cast<DWORD>(longPath.size()));
  longPath.resize(length < longPath.size() ? length : 0);
  return !longPath.empty() && IsSameName(SplitPath(longPath).second, name);
}

/// The open object's final path or, where the system gives none for a path that long, its path on
/// the drive that `path` names. Empty when neither can be had.
std::wstring WhereItStands(const wchar_t* path, HANDLE file) {
  std::wstring where = GetFinalPath(file);
  if (!where.empty()) return where;
  const std::wstring_view given = path;
  const size_t drive = given.find(L':');
  const size_t rootStart = HasLongPathPrefix(given) ? kLongPathPrefix.size() : 0;
  if (drive != rootStart + 1) return {};  // Not a drive's path.
  std::vector<std::byte> buffer(offsetof(FILE_NAME_INFO, FileName) + 0x10000);
  auto* name = reinterpret_cast<FILE_NAME_INFO*>(buffer.data());
  if (!GetFileInformationByHandleEx(file, FileNameInfo, name, static_cast<DWORD>(buffer.size()))) {
    return {};
  }
  where = given.substr(0, drive + 1);
  where.append(name->FileName, name->FileNameLength / sizeof(wchar_t));
  return where;
}

/// True when the open object bears the path's last name in the folder that the path leads to. Not
/// so when a link stands at the path, which some systems follow even when asked to open the link
/// itself: what it leads to shows another name or another folder where it stands.
bool IsAtOwnName(const wchar_t* path, HANDLE file) {
  const std::wstring where = WhereItStands(path, file);
  if (where.empty()) return false;
  const auto [folderOfObject, nameOfObject] = SplitPath(where);
  if (!IsNamedSo(path, nameOfObject)) return false;
  const auto folder = GetFileIdentity(std::wstring(SplitPath(path).first).c_str());
  const auto objectsFolder = GetFileIdentity(std::wstring(folderOfObject).c_str());
  return folder && objectsFolder && CompareIdentities(*folder, *objectsFolder) == Sameness::Same;
}

}  // namespace

CheckedHandle OpenSameObject(const wchar_t* path, DWORD access, const FileIdentity& expected,
                             DWORD& error, bool once) {
  // Some systems delete or move what the name leads to when the handle closes, not the object.
  const DWORD share =
      FILE_SHARE_READ | FILE_SHARE_WRITE | ((access & DELETE) ? 0 : FILE_SHARE_DELETE);
  CheckedHandle file;
  const auto attempt = [&](bool /*isRetry*/) {
    file.Reset(CreateFileW(path, access | FILE_READ_ATTRIBUTES, share, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    return file ? DWORD{ERROR_SUCCESS} : GetLastError();
  };
  error = once ? attempt(false) : RetryWhileInUse(attempt);
  if (error != ERROR_SUCCESS) return {};
  const std::optional<FileIdentity> found = GetHandleIdentity(file.Get());
  if (!found || CompareIdentities(*found, expected) != Sameness::Same ||
      !IsAtOwnName(path, file.Get())) {
    error = kErrorOtherObject;
    return {};
  }
  return file;
}

namespace {

constexpr LONG kStatusNameNotFound = static_cast<LONG>(0xC0000034);
constexpr LONG kStatusPathNotFound = static_cast<LONG>(0xC000003A);
constexpr LONG kStatusDeletePending = static_cast<LONG>(0xC0000056);
constexpr LONG kStatusSharingViolation = static_cast<LONG>(0xC0000043);

/// The path's last name, a stream's included.
std::wstring_view LastName(const wchar_t* path) {
  const std::wstring_view whole = path;
  return whole.substr(whole.find_last_of(L"\\/") + 1);
}

}  // namespace

CheckedHandle OpenFolderOfObject(const wchar_t* path, const FileIdentity& object, DWORD& error) {
  const std::wstring folderPath(SplitPath(path).first);
  CheckedHandle folder(CreateFileW(folderPath.c_str(), FILE_TRAVERSE | SYNCHRONIZE, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) {
    error = GetLastError();
    return {};
  }
  if (FindInFolder(folder.Get(), path, object) != NameBearer::Object) {
    error = kErrorOtherObject;
    return {};
  }
  return folder;
}

NameBearer FindInFolder(HANDLE folder, const wchar_t* path, const FileIdentity& object,
                        bool alone) {
  CheckedHandle found;
  const LONG status =
      alone ? OpenInFolder(folder, LastName(path), DELETE | FILE_READ_ATTRIBUTES, 0, found)
            : OpenInFolder(folder, LastName(path), FILE_READ_ATTRIBUTES, kShareAll, found);
  if (status == kStatusNameNotFound || status == kStatusPathNotFound ||
      status == kStatusDeletePending || (alone && status == kStatusSharingViolation)) {
    return NameBearer::Nothing;
  }
  const std::optional<FileIdentity> identity =
      found ? GetHandleIdentity(found.Get()) : std::nullopt;
  return identity && CompareIdentities(*identity, object) != Sameness::Other ? NameBearer::Object
                                                                             : NameBearer::Other;
}

bool IsObjectAtName(HANDLE folder, const wchar_t* path, HANDLE object) {
  CheckedHandle found;
  return OpenInFolder(folder, LastName(path), FILE_READ_ATTRIBUTES, kShareAll, found) >= 0 &&
         CompareOpenObjects(found.Get(), object) == Sameness::Same;
}

CheckedHandle OpenObjectInFolder(HANDLE folder, const wchar_t* path, const FileIdentity& object,
                                 DWORD access) {
  CheckedHandle found;
  if (OpenInFolder(folder, LastName(path), access | FILE_READ_ATTRIBUTES, kShareAll, found) < 0) {
    return {};
  }
  // The folder may have moved since, and some systems then give neither the file's path nor
  // what asks for it, its volume's serial among them; the folder's own handle stands for both.
  const std::optional<OpenObjectStamp> stamp = GetOpenObjectStamp(found.Get());
  return stamp && stamp->index == static_cast<int64_t>(object.index) ? std::move(found)
                                                                     : CheckedHandle();
}

std::optional<FileIdentity> CopyToNewFile(HANDLE source, const wchar_t* target) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(source, &information)) return std::nullopt;
  const DWORD attributes = information.dwFileAttributes & ~FILE_ATTRIBUTE_DIRECTORY;
  // A read-only copy could not be removed again, so it becomes one once it is complete.
  CheckedHandle copy(CreateFileW(target, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 attributes & ~FILE_ATTRIBUTE_READONLY, nullptr));
  if (!copy) return std::nullopt;
  const auto discard = [&]() -> std::optional<FileIdentity> {
    if (MarkForDeletion(copy.Get()) == ERROR_SUCCESS) return std::nullopt;
    // Nobody else has had the new file open, since it was not shared.
    copy.Reset();
    DeleteFileW(target);
    return std::nullopt;
  };
  std::vector<std::byte> block(kCopyBlockSize);
  for (DWORD read = kCopyBlockSize; read != 0;) {
    if (!ReadFile(source, block.data(), kCopyBlockSize, &read, nullptr) ||
        !WriteAll(copy.Get(), std::span(block).first(read))) {
      return discard();
    }
  }
  std::optional<FileIdentity> identity = GetHandleIdentity(copy.Get());
  if (!identity || !SetHandleAttributes(copy.Get(), attributes & kSettableAttributes)) {
    return discard();
  }
  return identity;
}

bool SetHandleAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO information{};  // Times of 0 stay as they are.
  information.FileAttributes = attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &information, sizeof(information));
}

DWORD MarkForDeletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
  return ErrorOf(
      SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition)));
}

DWORD RenameOpenObject(HANDLE file, const std::wstring& target) {
  // The system takes a name without a folder as one beside the current directory.
  std::wstring name = HasLongPathPrefix(target) ? target : AddLongPathPrefix(target);
  name.replace(0, kLongPathPrefix.size(), LR"(\??\)");
  std::replace(name.begin(), name.end(), L'/', L'\\');  // The system's own names know no other.
  const size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes + sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, name.data(), nameBytes);
  return ErrorOf(
      SetFileInformationByHandle(file, FileRenameInfo, rename, static_cast<DWORD>(buffer.size())));
}

std::optional<FileIdentity> GetHandleIdentity(HANDLE file) {
  // Wine asks another process for the volume's serial, as the thread's user.
  const ActAsProcess asProcess;
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) return std::nullopt;
  FileIdentity identity{
      .volumeSerial = information.dwVolumeSerialNumber,
      .index = ULARGE_INTEGER{{information.nFileIndexLow, information.nFileIndexHigh}}.QuadPart};
  if (identity.volumeSerial == 0) identity.finalPath = GetFinalPath(file);
  return identity;
}

Sameness CompareOpenObjects(HANDLE one, HANDLE other) {
  const std::optional<OpenObjectStamp> stamp = GetOpenObjectStamp(one);
  const std::optional<OpenObjectStamp> otherStamp = GetOpenObjectStamp(other);
  if (!stamp || !otherStamp) return Sameness::Unknown;
  return *stamp == *otherStamp ? Sameness::Same : Sameness::Other;
}

namespace {

/// One entry that gives the thread's user every right, here and below.
UniqueResource<ACL*, PlainCloser<LocalFree>> MakeFullControlList() {
  UniqueResource<ACL*, PlainCloser<LocalFree>> accessList;
  std::vector<std::byte> sid = GetCallerUserSid();
  if (sid.empty()) return accessList;

  EXPLICIT_ACCESS_W entry{};
  entry.grfAccessPermissions = GENERIC_ALL;
  entry.grfAccessMode = SET_ACCESS;
  entry.grfInheritance = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  BuildTrusteeWithSidW(&entry.Trustee, sid.data());
  SetEntriesInAclW(1, &entry, nullptr, accessList.Put());
  return accessList;
}

constexpr SECURITY_INFORMATION kOwnList =
    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;

}  // namespace

bool GrantFullControlToCaller(HANDLE file) {
  const auto accessList = MakeFullControlList();
  return accessList && SetSecurityInfo(file, SE_FILE_OBJECT, kOwnList, nullptr, nullptr,
                                       accessList.Get(), nullptr) == ERROR_SUCCESS;
}

}  // namespace vqsm
