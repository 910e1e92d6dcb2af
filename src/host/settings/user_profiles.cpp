/*
 * Lists the profiles that the system has registered and checks their users' regional settings for
 * signs of Japan. Nothing is cached, so each question reads the registry again.
 */
#include "host/settings/user_profiles.h"

#include <windows.h>

#include <algorithm>

#include "host/util/registry.h"

namespace vqsm {
namespace {

constexpr wchar_t kProfileListKey[] =
    LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\)";

struct RegionalMark {
  const wchar_t* subkey;
  const wchar_t* value;
  const wchar_t* text;
};
constexpr RegionalMark kMarksOfJapan[] = {
    {L"", L"Locale", L"00000411"},
    {L"", L"sLanguage", L"JPN"},
    {L"", L"iCountry", L"81"},
    {LR"(\Geo)", L"Nation", L"122"},
};

// One matching mark is enough. The subkey is appended as it stands, which is why `\Geo` brings its
// own backslash. A value that cannot be read compares unequal to the text, so a user whose
// registry is not loaded does not count.
bool IsJapanese(const UserProfileEntry& profile) {
  return std::ranges::any_of(kMarksOfJapan, [&](const RegionalMark& mark) {
    const std::wstring key = profile.sid + LR"(\Control Panel\International)" + mark.subkey;
    return ReadRegistryExpandedString(HKEY_USERS, key.c_str(), mark.value) == mark.text;
  });
}

}  // namespace

bool EnumerateUserProfiles(std::vector<UserProfileEntry>& profiles) {
  const RegistryKey list = OpenRegistryKey(HKEY_LOCAL_MACHINE, kProfileListKey, KEY_READ);
  if (!list) return false;
  for (const std::wstring& sid : EnumerateSubkeyNames(list.Get())) {
    const auto stored = ReadRegistryExpandedString(list.Get(), sid.c_str(), L"ProfileImagePath");
    std::wstring folder;
    if (stored) ExpandEnvironmentString(*stored, folder, /*rejectUnexpanded=*/true);
    if (!folder.empty()) profiles.push_back({sid, folder});
  }
  return true;
}

// The result of the listing is not needed: if the list cannot be opened, the vector stays empty
// and the answer is false.
bool HasJapaneseUserProfile() {
  std::vector<UserProfileEntry> profiles;
  EnumerateUserProfiles(profiles);
  return std::ranges::any_of(profiles, IsJapanese);
}

}  // namespace vqsm
