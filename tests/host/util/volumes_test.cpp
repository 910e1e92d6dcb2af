#include "host/util/volumes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "host/util/os_info.h"
#include "support/disk_image.h"
#include "support/import_patch.h"
#include "support/stopped_clocks.h"

namespace vqsm {
namespace {

using namespace std::literals;
using test::ImportPatch;

std::wstring_view g_roots = L"C:\\\0N:\\\0\0"sv;

DWORD WINAPI FakeRoots(DWORD, wchar_t* buffer) {
  std::ranges::copy(g_roots, buffer);
  return g_roots.size() - 1;
}
UINT WINAPI FakeDriveType(const wchar_t* root) {
  return *root == L'N' ? DRIVE_REMOTE : DRIVE_FIXED;
}
BOOL WINAPI FakeComputerName(wchar_t* name, DWORD* length) {
  *length = lstrlenW(lstrcpyW(name, L"DESK"));
  return TRUE;
}

class Volumes : public testing::Test {
  ImportPatch<decltype(FakeRoots)> roots_{"GetLogicalDriveStringsW", FakeRoots};
  ImportPatch<decltype(FakeDriveType)> type_{"GetDriveTypeW", FakeDriveType};
  ImportPatch<decltype(FakeComputerName)> name_{"GetComputerNameW", FakeComputerName};
};

TEST_F(Volumes, ANewDriveShowsAfterFiveSecondsAlsoWhenTheTickCountWraps) {
  const test::StoppedTicks ticks;
  ticks.now = 0xFFFFFF00;
  EXPECT_EQ(GetCachedDriveType(L'c'), UINT{DRIVE_FIXED});
  g_roots = L"C:\\\0E:\\\0\0"sv;
  ticks.now += 4999;
  EXPECT_EQ(GetCachedDriveType(L'E'), UINT{DRIVE_UNKNOWN});
  g_isXpOrLater = true;
  EXPECT_EQ(GetCachedDriveType(L'E'), UINT{DRIVE_REMOTE});
  ticks.now += 1;
  EXPECT_EQ(GetCachedDriveType(L'E'), UINT{DRIVE_FIXED});
}

TEST_F(Volumes, TellsLocalPathsFromRemoteOnes) {
  const std::pair<std::wstring, bool> cases[] = {
      {LR"(C:\a)", true},           {LR"(\\?\c:\a)", true},
      {LR"(N:\a)", false},          {LR"(\\?\N:\a)", false},
      {LR"(\\desk\share)", true},   {LR"(\\?\UNC\Desk\share)", true},
      {LR"(\\DESK2\share)", false}, {LR"(\\?\UNC\other\share)", false},
      {LR"(\\DES\share)", false},   {LR"(\\)", false},
  };
  for (const auto& [path, local] : cases) {
    EXPECT_EQ(IsLocalFixedPath(path), local) << path;
    EXPECT_EQ(IsRemotePath(path), !local) << path;
    EXPECT_EQ(IsLocalComputerUncPath(path), local && path[0] == L'\\') << path;
  }
  EXPECT_FALSE(IsLocalFixedPath(L"C"));
  EXPECT_FALSE(IsLocalFixedPath(LR"(\\?\)"));
}

TEST_F(Volumes, RecognisesStreamNames) {
  for (const auto* path : {LR"(C:\a\b:s)", LR"(\\server\share\b:s)", LR"(\\?\C:\b:s)"}) {
    EXPECT_TRUE(HasAlternateStreamName(path)) << path;
  }
  for (const auto* path : {LR"(C:\a\b)", LR"(\\server\share\b)", LR"(\\?\C:\b)", L""}) {
    EXPECT_FALSE(HasAlternateStreamName(path)) << path;
  }
}

UINT WINAPI AllButCAreCdroms(const char* root) {
  return root == "C:\\"sv ? DRIVE_FIXED : DRIVE_CDROM;
}

TEST_F(Volumes, OnlyADriveCanBeACdrom) {
  const ImportPatch patch("GetDriveTypeA", AllButCAreCdroms);
  EXPECT_TRUE(IsReadOnlyOrCdromVolumeA(R"(\\?\R:\a)"));
  for (const char* path : {R"(C:\a)", R"(\\server\share)", R"(\\?\UNC\server\share)", ""}) {
    EXPECT_FALSE(IsReadOnlyOrCdromVolumeA(path)) << path;
  }
}

TEST_F(Volumes, ProbesDrivesUpToTheFirstGap) {
  test::DiskImages images;
  for (const char* device : {"PHYSICALDRIVE0", "PHYSICALDRIVE1", "PHYSICALDRIVE3", "E:"}) {
    images.Add(device, std::string(4096, '\0'));
  }
  EXPECT_EQ(CountPhysicalDrives(), 2u);
  EXPECT_TRUE(HasDriveGeometry('E'));
  EXPECT_FALSE(HasDriveGeometry('F'));
}

}  // namespace
}  // namespace vqsm
