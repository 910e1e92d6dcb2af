#include "host/settings/settings.h"

#include <gtest/gtest.h>

#include <set>

#include "host/settings/environment.h"
#include "host/settings/user_profiles.h"
#include "host/util/registry.h"
#include "host/util/text.h"
#include "support/death.h"
#include "support/scratch_registry.h"

namespace vqsm {
namespace {

TEST(Settings, StartWithTheirDefaultsAndChangeOnlyByTheirExactName) {
  EngineHostSettings settings;
  EXPECT_FALSE(settings.SetNumericSetting("maxscantime", 1));
  EXPECT_FALSE(settings.SetNumericSetting("MaxScan", 1));
  EXPECT_FALSE(settings.SetNumericSetting("", 1));
  EXPECT_EQ(settings.MaxScanTime, 10000u);
  EXPECT_EQ(settings.ConcurrentODSFiles, 6u);
  EXPECT_EQ(settings.MaxThreadsInThreadPool, 20u);
  EXPECT_EQ(settings.ULFlags, 0u);
  EXPECT_TRUE(settings.SetNumericSetting("MaxScanTime", 500));
  EXPECT_EQ(settings.MaxScanTime, 500u);
}

TEST(Settings, EveryNameHasAFieldOfItsOwn) {
  EngineHostSettings settings;
  uint32_t next = 0;
  for (const auto& row : GetAllNumericSettings()) settings.SetNumericSetting(row.name, ++next);
  std::set<uint32_t> values;
  for (const auto& row : GetAllNumericSettings()) values.insert(settings.*row.field);
  EXPECT_EQ(values.size(), 90u);
}

TEST(Settings, PacksTheMinifilterVersion) {
  EngineHostSettings settings;
  settings.SetMinifilterVersion(8, 80, 0);
  EXPECT_EQ(settings.minifilterVersion, 0x08500000u);
  settings.SetMinifilterVersion(0x1FE, 0x302, 0xFFFF);
  EXPECT_EQ(settings.minifilterVersion, 0xFE02FFFFu);
  EXPECT_CRITICAL_ERROR(settings.SetMinifilterVersion(1, 2, 65536));
}

const std::wstring kProfiles = LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\)";

TEST(Settings, ObfuscationIsOffForAJapaneseUserUnlessItIsForced) {
  const test::ScratchRegistry machine;
  machine.SetText(kProfiles + L"S-1", L"ProfileImagePath", LR"(C:\one)");
  machine.SetText(kProfiles + L"S-2", L"ProfileImagePath", LR"(C:\two)");
  const struct {
    const wchar_t *subkey, *value, *text;
    bool obfuscated;
  } cases[] = {{L"", L"Locale", L"00000411", false}, {L"", L"sLanguage", L"JPN", false},
               {L"", L"iCountry", L"81", false},     {L"\\Geo", L"Nation", L"122", false},
               {L"", L"sLanguage", L"jpn", true},    {L"", L"Nation", L"122", true}};
  for (const auto& c : cases) {
    const test::ScratchRegistry users(HKEY_USERS);
    users.SetText(LR"(S-2\Control Panel\International)" + std::wstring(c.subkey), c.value, c.text);
    EngineHostSettings settings;
    EXPECT_EQ(settings.IsQuarantineTarObfuscationEnabled(), c.obfuscated) << c.value;
    settings.QuarantineTarObfuscationFlag = 1;
    EXPECT_TRUE(settings.IsQuarantineTarObfuscationEnabled());
    settings.QuarantineTarObfuscationFlag = 2;
    EXPECT_FALSE(settings.IsQuarantineTarObfuscationEnabled());
  }
}

TEST(UserProfiles, ListsThoseWhoseFolderIsKnown) {
  const test::ScratchRegistry machine;
  std::vector<UserProfileEntry> profiles;
  EXPECT_FALSE(EnumerateUserProfiles(profiles));
  SetEnvironmentVariableW(L"VQSM_DRIVE", L"Q:");
  machine.SetText(kProfiles + L"S-1", L"ProfileImagePath", LR"(%VQSM_UNKNOWN%\a)", REG_EXPAND_SZ);
  machine.SetDword(kProfiles + L"S-2", L"Flags", 0);
  machine.SetText(kProfiles + L"S-3-4", L"ProfileImagePath", LR"(%VQSM_DRIVE%\b)", REG_EXPAND_SZ);
  EXPECT_TRUE(EnumerateUserProfiles(profiles));
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0].sid, L"S-3-4");
  EXPECT_EQ(profiles[0].folder, LR"(Q:\b)");
}

TEST(Environment, NamesFilesOnlyInsideABaseFolder) {
  EXPECT_EQ(BaseFolderPath(L"a.dll"), L"");
  for (const wchar_t* folder : {LR"(C:\base)", LR"(C:\base\)"}) {
    EXPECT_TRUE(SetBaseFolder(folder));
    EXPECT_EQ(BaseFolderPath(L"a.dll"), LR"(C:\base\a.dll)");
  }
  EXPECT_FALSE(SetBaseFolder(std::wstring(261, L'x')));
  EXPECT_EQ(GetBaseDirectoryA(), R"(C:\base\)");
  EXPECT_TRUE(SetBaseFolder(std::wstring(260, L'x')));
}

TEST(Environment, StandaloneModeReachesNoRegistryKey) {
  const test::ScratchRegistry machine;
  machine.SetDword(GetHostKeyPathW(), L"IsEnginesUpdated", 1);
  EXPECT_EQ(ReadIsEnginesUpdated(GetRegistryRoot(), GetHostKeyPathA()), 1u);
  EXPECT_EQ(AnsiToWide(GetAntiVirusKeyPathA()), GetAntiVirusKeyPathW());
  EXPECT_NE(*GetAntiVirusKeyPathA(), '\0');
  SetHostMode(HostMode::Standalone);
  for (const char* path : {GetHostKeyPathA(), GetAntiVirusKeyPathA()}) EXPECT_STREQ(path, "");
  for (const wchar_t* path : {GetHostKeyPathW(), GetAntiVirusKeyPathW()}) EXPECT_STREQ(path, L"");
  EXPECT_FALSE(ReadIsEnginesUpdated(GetRegistryRoot(), GetHostKeyPathA()));
  EXPECT_FALSE(SetHiveResetRequired(GetRegistryRoot(), GetHostKeyPathW(), 1));
  EXPECT_EQ(GetPluginsKeyPath(), R"(\Plug-Ins)");
}

}  // namespace
}  // namespace vqsm
