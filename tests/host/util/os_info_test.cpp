#include "host/util/os_info.h"

#include <gtest/gtest.h>

#include "support/import_patch.h"

namespace vqsm {
namespace {

struct VersionCase {
  DWORD platform, major, minor;
  bool known, xp, vista;
};
VersionCase g_version;

BOOL WINAPI FakeVersion(OSVERSIONINFOA* version) {
  version->dwPlatformId = g_version.platform;
  version->dwMajorVersion = g_version.major;
  version->dwMinorVersion = g_version.minor;
  return TRUE;
}

TEST(OsInfo, SetsTheFlagsByVersion) {
  const test::ImportPatch patch("GetVersionExA", FakeVersion);
  const VersionCase cases[] = {{VER_PLATFORM_WIN32_NT, 5, 0, true, false, false},
                               {VER_PLATFORM_WIN32_NT, 5, 1, true, true, false},
                               {VER_PLATFORM_WIN32_NT, 6, 0, true, true, true},
                               {VER_PLATFORM_WIN32_WINDOWS, 6, 0, false, false, false}};
  for (const VersionCase& c : cases) {
    g_version = c;
    EXPECT_EQ(InitOsVersionFlags(), c.known);
    EXPECT_EQ(g_isXpOrLater, c.xp);
    EXPECT_EQ(g_isVistaOrLater, c.vista);
  }
}

int g_redirectionDepth = 0;

BOOL WINAPI Disable(void** previous) {
  *previous = &++g_redirectionDepth;
  return TRUE;
}
BOOL WINAPI Revert(void* previous) {
  --*static_cast<int*>(previous);
  return TRUE;
}

TEST(OsInfo, RedirectionIsSwitchedOffOnlyUnderWow64) {
  BindOptionalSystemFunctions();
  EXPECT_TRUE(g_systemFunctions.revertWow64Redirection && g_systemFunctions.queryServiceStatusEx);
  EXPECT_STRCASEEQ(g_windowsFolder.c_str(), R"(C:\windows)");
  g_systemFunctions.disableWow64Redirection = Disable;
  g_systemFunctions.revertWow64Redirection = Revert;
  for (const bool isWow64 : {false, true}) {
    g_isWow64 = isWow64;
    const NoWow64Redirection scope;
    EXPECT_EQ(g_redirectionDepth, isWow64 ? 1 : 0);
  }
  EXPECT_EQ(g_redirectionDepth, 0);
}

}  // namespace
}  // namespace vqsm
