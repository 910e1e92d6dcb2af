#include "records/upstream/path_generalizer.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>

#include "host/settings/settings.h"
#include "host/settings/user_profiles.h"
#include "host/util/file_system.h"
#include "host/util/long_paths.h"
#include "host/util/registry.h"
#include "host/util/text.h"
#include "host/util/ticks.h"

namespace vqsm {
namespace {

constexpr size_t kShortestPath = 3;
constexpr std::wstring_view kDevicePathStart = LR"(\device\)";
constexpr std::wstring_view kProgramExtensions[] = {L".exe", L".com", L".dll",
                                                    L".sys", L".msi", L".msp"};

constexpr wchar_t kShellFoldersKey[] =
    LR"(Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders)";
constexpr wchar_t kCurrentVersionKey[] = LR"(SOFTWARE\Microsoft\Windows\CurrentVersion)";

struct KnownFolder {
  const wchar_t* value;
  const wchar_t* placeholder;
  const wchar_t* key = kShellFoldersKey;
};
constexpr KnownFolder kUserFolders[] = {
    {L"Desktop", L"%DESKTOPDIRECTORY%"},
    {L"Cache", L"%INTERNET_CACHE%"},
    {L"Personal", L"%MYDOCUMENTS%"},
    {L"Startup", L"%STARTUP%"},
    {L"Programs", L"%PROGRAMS%"},
    {L"Start Menu", L"%STARTMENU%"},
    {L"Recent", L"%RECENT%"},
    {L"AppData", L"%APPDATA%"},
    {L"Local AppData", L"%LOCAL_APPDATA%"},
};
constexpr KnownFolder kMachineFolders[] = {
    {L"Common Administrative Tools", L"%COMMON_ADMINTOOLS%"},
    {L"Common Startup", L"%COMMON_STARTUP%"},
    {L"Common Programs", L"%COMMON_PROGRAMS%"},
    {L"Common Desktop", L"%COMMON_DESKTOPDIRECTORY%"},
    {L"Common Start Menu", L"%COMMON_STARTMENU%"},
    {L"CommonFilesDir", L"%PROGRAMFILES_COMMON%", kCurrentVersionKey},
    {L"ProgramFilesDir", L"%PROGRAMFILES%", kCurrentVersionKey},
};

std::wstring ReadFolder(HKEY root, const std::wstring& subkey, const wchar_t* value) {
  const RegistryKey key = OpenRegistryKey(root, subkey.c_str(), KEY_READ);
  return key ? ReadRegistryStringValue(key.Get(), value) : std::wstring();
}

std::wstring AskSystemForFolder(UINT(WINAPI* ask)(LPWSTR, UINT)) {
  wchar_t folder[MAX_PATH];
  const UINT length = ask(folder, std::size(folder));
  return {folder, length < std::size(folder) ? length : 0};
}

/// The folder as it is given when it cannot be looked up.
std::wstring LongSpellingOf(const std::wstring& folder) {
  std::wstring spelt(GetLongPathNameW(folder.c_str(), nullptr, 0), L'\0');
  const DWORD length = GetLongPathNameW(folder.c_str(), spelt.data(), spelt.size());
  return length == 0 || length >= spelt.size() ? folder : spelt.substr(0, length);
}

/// Spells the folders as the table does. With slashes, or with the short name that temporary paths
/// often have, a profile folder would go unnoticed and give its user's name away.
std::wstring InTableSpelling(std::wstring path) {
  std::ranges::replace(path, L'/', L'\\');
  // Only the folder is looked up: the file may be gone by now.
  const size_t nameStart = path.rfind(L'\\') + 1;
  const std::wstring_view folder =
      WithoutPrefixOfDrive(std::wstring_view(path).substr(0, nameStart));
  if (folder.find(L':') != 1 || folder.find(L'~') == folder.npos) return path;
  return JoinPath(LongSpellingOf(ToFileSystemPath(folder)), path.substr(nameStart));
}

bool StartsWithLetter(std::wstring_view path) {
  return !path.empty() && path.front() >= L'a' && path.front() <= L'z';
}

}  // namespace

CPathGeneralizer& GetPathGeneralizer() {
  static CPathGeneralizer generalizer;
  return generalizer;
}

std::wstring CPathGeneralizer::Generalize(const std::wstring& path) {
  if (path.size() < kShortestPath) return path;
  std::wstring result;
  if (!LowerCaseWide(InTableSpelling(path), result)) return {};
  if (result.starts_with(kLongPathPrefix)) result.erase(0, kLongPathPrefix.size());

  if (result.starts_with(kDevicePathStart)) {
    // No row can match here, so that even a program's folders would name the user.
    ReduceFileName(result);
  } else if (StartsWithLetter(result)) {
    if (result.find(L':') == 1 && result[2] != L'\\') result.insert(2, 1, L'\\');
    ReplacePrefixes(result);
    if (!KeepsFileName(result)) ReduceFileName(result);
  }
  return result;
}

bool CPathGeneralizer::KeepsFileName(std::wstring_view path) {
  return std::ranges::any_of(
      kProgramExtensions, [&](std::wstring_view extension) { return path.ends_with(extension); });
}

void CPathGeneralizer::ReduceFileName(std::wstring& path) {
  std::vector<std::wstring> pieces;
  SplitWideString(path, L"\\", pieces, /*keepEmpty=*/false);
  if (pieces.size() < 2) return;

  path = pieces.front() + L'\\';
  for (size_t number = 1; number + 1 < pieces.size(); ++number) {
    path += L"<dir" + std::to_wstring(number) + L">\\";
  }
  path += L"<file_name>";
  std::vector<std::wstring> nameParts;
  SplitWideString(pieces.back(), L".", nameParts, /*keepEmpty=*/false);
  if (nameParts.size() >= 2) path += L'.' + nameParts.back();
}

void CPathGeneralizer::ReplacePrefixes(std::wstring& path) {
  const std::lock_guard lock(lock_);
  RebuildIfDue();
  for (const auto& [prefix, placeholder] : table_) {
    const size_t position = path.find(prefix);
    if (position != path.npos) path.replace(position, prefix.size(), placeholder);
  }
}

void CPathGeneralizer::RebuildIfDue() {
  const uint32_t period = GetSettings().ReloadPathNormalizationPeriod;
  if (lastBuildTick_ && TicksSince(*lastBuildTick_) <= period) return;
  table_.clear();

  std::vector<UserProfileEntry> profiles;
  EnumerateUserProfiles(profiles);
  for (const UserProfileEntry& profile : profiles) {
    for (const auto& [value, placeholder, key] : kUserFolders) {
      AddPrefix(ReadFolder(HKEY_USERS, JoinPath(profile.sid, key), value), placeholder);
    }
    AddPrefix(profile.folder, L"%PROFILE%");
  }
  for (const auto& [value, placeholder, key] : kMachineFolders) {
    AddPrefix(ReadFolder(HKEY_LOCAL_MACHINE, key, value), placeholder);
  }
  AddPrefix(AskSystemForFolder(GetSystemDirectoryW), L"%SYSTEM%");
  AddPrefix(AskSystemForFolder(GetWindowsDirectoryW), L"%WINDOWS%");

  lastBuildTick_ = GetTickCount();
  std::ranges::stable_sort(table_, std::greater(),
                           [](const Row& row) { return row.prefix.size(); });
}

void CPathGeneralizer::AddPrefix(std::wstring_view folder, std::wstring_view placeholder) {
  Row row = {.placeholder = std::wstring(placeholder)};
  if (folder.empty() || !LowerCaseWide(folder, row.prefix)) return;
  AppendBackslash(row.prefix);
  AppendBackslash(row.placeholder);
  table_.push_back(std::move(row));
}

}  // namespace vqsm
