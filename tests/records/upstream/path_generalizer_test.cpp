#include "records/upstream/path_generalizer.h"

#include <gmock/gmock.h>

#include "host/util/long_paths.h"
#include "support/scratch_registry.h"
#include "support/stopped_clocks.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

const std::wstring kCurrentVersion = LR"(Software\Microsoft\Windows\CurrentVersion)";
const std::wstring kShellFolders = kCurrentVersion + LR"(\Explorer\Shell Folders)";

using Cases = std::initializer_list<std::pair<std::wstring, std::wstring>>;

class PathGeneralizer : public ::testing::Test {
 protected:
  PathGeneralizer() {
    AddProfile(L"S-1-5-21-1", LR"(C:\Users\User1)");
    SetUserFolder(L"AppData", LR"(C:\Users\User1\AppData\Roaming)");
    SetUserFolder(L"Personal", LR"(C:\Users\User1\Documents\)");
    AddProfile(L"S-1-5-21-2", LR"(C:\Users\Logged Off)");
    machine_.SetText(kCurrentVersion, L"ProgramFilesDir", LR"(C:\Program Files)");
  }

  void AddProfile(const std::wstring& sid, const std::wstring& folder) const {
    machine_.SetText(LR"(SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList\)" + sid,
                     L"ProfileImagePath", folder);
  }
  void SetUserFolder(const wchar_t* value, const std::wstring& folder) const {
    users_.SetText(L"S-1-5-21-1\\" + kShellFolders, value, folder);
  }
  void Expect(Cases cases) {
    for (const auto& [path, general] : cases) EXPECT_EQ(generalizer_.Generalize(path), general);
  }

  ScratchRegistry machine_;
  ScratchRegistry users_{HKEY_USERS};
  CPathGeneralizer generalizer_;
};

TEST_F(PathGeneralizer, LongestKnownFolderIsReplacedAndOtherNamesHidden) {
  Expect({
      {LR"(C:\Users\user1\Documents\Report.DOCX)", LR"(%MYDOCUMENTS%\<file_name>.docx)"},
      {LR"(\\?\C:\Users\user1\Taxes\a.b.pdf)", LR"(%PROFILE%\<dir1>\<file_name>.pdf)"},
      {LR"(C:\Users\Logged Off\Documents\a.txt)", LR"(%PROFILE%\<dir1>\<file_name>.txt)"},
      {LR"(C:\Users\user10\a.txt)", LR"(c:\<dir1>\<dir2>\<file_name>.txt)"},
      {LR"(D:\Data\\Sub\notes.txt)", LR"(d:\<dir1>\<dir2>\<file_name>.txt)"},
      {LR"(C:\Program Files\Sub\readme)", LR"(%PROGRAMFILES%\<dir1>\<file_name>)"},
      {LR"(D:\a.exe\name)", LR"(d:\<dir1>\<file_name>)"},
      {LR"(D:\a.exe2)", LR"(d:\<file_name>.exe2)"},
      {LR"(D:\.profile)", LR"(d:\<file_name>)"},
      {LR"(\\?\UNC\server\share\a.txt)", LR"(unc\<dir1>\<dir2>\<file_name>.txt)"},
  });
}

TEST_F(PathGeneralizer, ProgramsAndNetworkPathsKeepTheirNames) {
  for (const std::wstring extension : {L"exe", L"com", L"dll", L"sys", L"msi", L"msp"}) {
    Expect({{LR"(C:\Users\user1\AppData\Roaming\Vendor\Tool.)" + extension,
             LR"(%APPDATA%\vendor\tool.)" + extension}});
  }
  Expect({
      {LR"(C:\Windows\System32\A.DLL)", LR"(%SYSTEM%\a.dll)"},
      {LR"(C:\Windows\A.EXE)", LR"(%WINDOWS%\a.exe)"},
      {LR"(D:\Copy\C:\Windows\a.exe)", LR"(d:\copy\%WINDOWS%\a.exe)"},
      {L"C:File.dll", LR"(c:\file.dll)"},
      {LR"(\\Server\Share\File.txt)", LR"(\\server\share\file.txt)"},
      {L"C:", L"C:"},
      {LR"(\\?\)", L""},
      {LR"(\\?\C:)", LR"(c:\)"},
  });
}

TEST_F(PathGeneralizer, EveryKnownFolderHasItsPlaceholder) {
  const Cases user = {
      {L"Desktop", L"DESKTOPDIRECTORY"},   {L"Cache", L"INTERNET_CACHE"}, {L"Startup", L"STARTUP"},
      {L"Programs", L"PROGRAMS"},          {L"Start Menu", L"STARTMENU"}, {L"Recent", L"RECENT"},
      {L"Local AppData", L"LOCAL_APPDATA"}};
  const Cases common = {{L"Common Administrative Tools", L"COMMON_ADMINTOOLS"},
                        {L"Common Startup", L"COMMON_STARTUP"},
                        {L"Common Programs", L"COMMON_PROGRAMS"},
                        {L"Common Desktop", L"COMMON_DESKTOPDIRECTORY"},
                        {L"Common Start Menu", L"COMMON_STARTMENU"}};
  for (const auto& row : user) SetUserFolder(row.first.c_str(), L"E:\\" + row.first);
  for (const auto& row : common)
    machine_.SetText(kShellFolders, row.first.c_str(), L"E:\\" + row.first);
  machine_.SetText(kCurrentVersion, L"CommonFilesDir", LR"(C:\Program Files\Common)");

  Expect({{LR"(C:\Program Files\Common\a.exe)", LR"(%PROGRAMFILES_COMMON%\a.exe)"}});
  for (const Cases& rows : {user, common}) {
    for (const auto& [value, name] : rows) {
      Expect({{L"E:\\" + value + L"\\a.exe", L"%" + name + L"%\\a.exe"}});
    }
  }
}

TEST_F(PathGeneralizer, OtherSpellingsOfAProfileDoNotNameItsUser) {
  const std::wstring profile = TestFolder() + L"\\Alice Wonderland";
  CreateTestFolders(profile + L"\\Temp");
  AddProfile(L"S-1-5-21-3", profile);
  wchar_t shortPath[MAX_PATH] = {};
  GetShortPathNameW(profile.c_str(), shortPath, MAX_PATH);
  const std::wstring shortProfile = shortPath;
  ASSERT_NE(shortProfile.find(L"\\ALIC"), std::wstring::npos);
  Expect({
      {shortProfile + LR"(\Temp\gone.exe)", LR"(%PROFILE%\temp\gone.exe)"},
      {AddLongPathPrefix(shortProfile) + LR"(\gone.exe)", LR"(%PROFILE%\gone.exe)"},
      {LR"(D:\No~Such\a.exe)", LR"(d:\no~such\a.exe)"},
      {L"C:/Users/user1/a.exe", LR"(%PROFILE%\a.exe)"},
      {L"D:/john.smith/diary", LR"(d:\<dir1>\<file_name>)"},
      {LR"(\Device\HarddiskVolume1\Users\user1\a.exe)",
       LR"(device\<dir1>\<dir2>\<dir3>\<file_name>.exe)"},
  });
}

TEST_F(PathGeneralizer, TableLastsForItsPeriodAlsoAcrossAWrapOfTheTicks) {
  const StoppedTicks ticks;
  ticks.now = 0xFFFFFF00;
  Expect({{LR"(E:\Desk\a.exe)", LR"(e:\desk\a.exe)"}});
  SetUserFolder(L"Desktop", LR"(E:\Desk)");
  SetUserFolder(L"Personal", L"");
  ticks.now += 300000;
  Expect({{LR"(E:\Desk\a.exe)", LR"(e:\desk\a.exe)"}});
  ++ticks.now;
  Expect({{LR"(E:\Desk\a.exe)", LR"(%DESKTOPDIRECTORY%\a.exe)"},
          {LR"(C:\Users\user1\Documents\a.exe)", LR"(%PROFILE%\documents\a.exe)"}});
}

}  // namespace
}  // namespace vqsm::test
