/// The users who have a profile on this computer. Any thread may ask.
#pragma once

#include <string>
#include <vector>

namespace vqsm {

struct UserProfileEntry {
  std::wstring sid;
  std::wstring folder;
};

/// Appends each profile whose folder is known. False when the system's list cannot be opened.
bool EnumerateUserProfiles(std::vector<UserProfileEntry>& profiles);

/// True when the regional settings of a user whose registry is loaded are those of Japan.
bool HasJapaneseUserProfile();

}  // namespace vqsm
