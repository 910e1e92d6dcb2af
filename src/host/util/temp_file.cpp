/*
 * Creates, opens, resizes and removes temporary files, and finds the folder they belong in. Both
 * ways of opening a `CTempFile` first dispose of the file it held, then go through `OpenFile`;
 * `CloseAndDelete` ends its use and also runs on destruction. The list looks up the folder through
 * the user's token and falls back to that of the process.
 */
#include "host/util/temp_file.h"

#include <windows.h>

#include "host/util/bounded_text.h"
#include "host/util/function_ref.h"
#include "host/util/impersonation.h"
#include "host/util/libraries.h"
#include "host/util/native_api.h"
#include "host/util/os_info.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr wchar_t kNamePrefix[] = L"XIL";
constexpr int kDeleteAttempts = 3;
constexpr DWORD kDeletePauseMs = 100;

/// Runs `attempt`, and once more as the process when the thread's user is refused. Gives the error
/// of the last attempt.
DWORD AsUserOrProcess(FunctionRef<bool()> attempt) {
  if (attempt()) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  if (error != ERROR_ACCESS_DENIED || !g_isVistaOrLater) return error;
  SavedImpersonation saved;
  if (!saved.SaveAndRevert()) return error;
  // The result is computed before `saved` is destroyed, so its destructor cannot disturb the error
  // code that is returned.
  return attempt() ? ERROR_SUCCESS : GetLastError();
}

}  // namespace

std::unique_ptr<TempFileList> g_tempFileList;

bool CTempFile::Create(const std::wstring& folder, DWORD* error) {
  CloseAndDelete();
  // Set only after the earlier file is closed, which is thus still treated by its own setting.
  deleteOnClose_ = true;
  wchar_t name[MAX_PATH] = {};
  DWORD result =
      AsUserOrProcess([&] { return GetTempFileNameW(folder.c_str(), kNamePrefix, 0, name) != 0; });
  // `GetTempFileNameW` has already created an empty file here. Its name is stored before the
  // opening, so that `CloseAndDelete` can remove it if the opening fails.
  if (result == ERROR_SUCCESS) {
    name_ = name;
    result = AsUserOrProcess([&] { return OpenFile(name_); });
  }
  if (error) *error = result;
  if (!file_) CloseAndDelete();
  return static_cast<bool>(file_);
}

bool CTempFile::OpenNamed(const std::wstring& name, DWORD* error) {
  CloseAndDelete();
  const bool opened = OpenFile(name);
  if (error) *error = opened ? ERROR_SUCCESS : GetLastError();
  // A name of 260 characters or more is not kept: `Name()` stays empty, and deletion is left to
  // the flag that `OpenFile` sets.
  if (opened && name.size() < MAX_PATH) name_ = name;
  return opened;
}

bool CTempFile::OpenNamed(const std::string& name, DWORD* error) {
  return OpenNamed(AnsiToWide(name), error);
}

bool CTempFile::OpenFile(const std::wstring& name) {
  const DWORD flags = FILE_ATTRIBUTE_TEMPORARY | (deleteOnClose_ ? FILE_FLAG_DELETE_ON_CLOSE : 0);
  file_.Reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          flags, nullptr));
  return static_cast<bool>(file_);
}

bool CTempFile::Resize(uint32_t size) {
  // The 64-bit field keeps sizes from 2 GB up positive. The file pointer is left at the new end.
  const LARGE_INTEGER end{.QuadPart = size};
  return SetFilePointerEx(file_.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file_.Get());
}

bool CTempFile::CloseAndDelete() {
  // The handle goes first, because it shares nothing and would make `DeleteFileW` fail.
  file_.Reset();
  const bool done = !deleteOnClose_ || name_.empty() || DeleteByName();
  name_.clear();
  return done;
}

bool CTempFile::DeleteByName() const {
  for (int attempt = 0; attempt < kDeleteAttempts; ++attempt) {
    if (attempt != 0) Sleep(kDeletePauseMs);
    if (DeleteFileW(name_.c_str())) return true;
    const DWORD error = GetLastError();
    // Delete-on-close has usually removed the file by now, so "not found" is success. Only a
    // sharing violation is tried again, with at most two pauses of 100 ms.
    if (error != ERROR_SHARING_VIOLATION) return error == ERROR_FILE_NOT_FOUND;
  }
  return false;
}

std::wstring TempFileList::GetUserTempFolder(HANDLE userToken, bool* expanded) {
  std::wstring userFolder = ExpandUserTempFolder(userToken);
  if (expanded) *expanded = !userFolder.empty();
  if (!userFolder.empty()) return userFolder;

  wchar_t folder[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  // For a short buffer `GetTempPathW` gives the size it needs, and 0 on failure; both end as an
  // empty folder.
  return {folder, length < MAX_PATH ? length : 0};
}

std::wstring TempFileList::ExpandUserTempFolder(HANDLE userToken) {
  const ExpandFunction expand = userToken && IsNt5OrLater() ? BindExpansion() : nullptr;
  if (!expand) return {};
  for (const wchar_t* variable : {L"%TMP%", L"%TEMP%"}) {
    wchar_t folder[MAX_PATH] = {};
    // A variable that is not set is "expanded" to its own name.
    if (expand(userToken, variable, folder, MAX_PATH) && FieldText(folder) != variable) {
      return std::wstring(FieldText(folder));
    }
  }
  return {};
}

TempFileList::ExpandFunction TempFileList::BindExpansion() {
  const std::lock_guard lock(lock_);
  // A successful binding is reused, while a null pointer makes the next call try again. The module
  // is held in a member because the pointer is valid only while the library stays loaded.
  if (!expandForUser_) {
    const ExportTableEntry table[] = {{expandForUser_, "ExpandEnvironmentStringsForUserW"}};
    userEnvironment_ = BindLibrary(SystemFolderPath(L"userenv.dll"), table);
  }
  return expandForUser_;
}

bool CreateTempFileList(HANDLE stopEvent) {
  g_tempFileList = std::make_unique<TempFileList>(stopEvent);
  return true;
}

void DeleteTempFileList() { g_tempFileList.reset(); }

}  // namespace vqsm
