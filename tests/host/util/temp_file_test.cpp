#include "host/util/temp_file.h"

#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "host/util/impersonation.h"
#include "host/util/os_info.h"
#include "host/util/text.h"
#include "support/import_patch.h"
#include "support/test_folder.h"
#include "support/thread_token.h"

namespace vqsm::test {
namespace {

UINT WINAPI NameOnlyForTheProcess(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR name) {
  if (IsImpersonating()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return RealFunction<decltype(GetTempFileNameW)>(L"kernel32", "GetTempFileNameW")(folder, prefix,
                                                                                   unique, name);
}

TEST(TempFile, IsPrivateAndGoneWhenClosed) {
  std::wstring name;
  {
    CTempFile file;
    ASSERT_TRUE(file.Create(TestFolder()));
    name = file.Name();
    EXPECT_TRUE(name.starts_with(TestFolder() + L"\\XIL"));
    EXPECT_THROW(ReadTestFile(name), std::exception);
  }
  EXPECT_FALSE(PathExists(name));

  CTempFile(false).OpenNamed(name);
  EXPECT_TRUE(PathExists(name));
}

TEST(TempFile, TakesANarrowNameAsItsWideForm) {
  const std::wstring name = TestFolder() + L"\\narrow.tmp";
  CTempFile file;
  ASSERT_TRUE(file.OpenNamed(WideToAnsi(name)));
  EXPECT_EQ(file.Name(), name);
  EXPECT_TRUE(PathExists(name));
  EXPECT_TRUE(file.CloseAndDelete());
  EXPECT_FALSE(PathExists(name));
}

TEST(TempFile, ARefusedUserGetsItThroughTheProcessFromVistaOn) {
  const ImportPatch patch("GetTempFileNameW", &NameOnlyForTheProcess);
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  for (const bool vista : {false, true}) {
    g_isVistaOrLater = vista;
    DWORD error = 0;
    EXPECT_EQ(CTempFile().Create(TestFolder(), &error), vista);
    EXPECT_EQ(error, vista ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsImpersonating());
  }
  RevertToSelf();
}

std::vector<DWORD> g_deleteErrors;

BOOL WINAPI ScriptedDelete(LPCWSTR /*name*/) {
  const DWORD error = g_deleteErrors.at(0);
  g_deleteErrors.erase(g_deleteErrors.begin());
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

TEST(TempFile, DeletingIsRetriedOnlyWhileTheFileIsInUse) {
  constexpr DWORD kInUse = ERROR_SHARING_VIOLATION;
  const std::pair<std::vector<DWORD>, bool> cases[] = {{{ERROR_FILE_NOT_FOUND}, true},
                                                       {{ERROR_ACCESS_DENIED}, false},
                                                       {{kInUse, kInUse, ERROR_SUCCESS}, true},
                                                       {{kInUse, kInUse, kInUse}, false}};
  const ImportPatch patch("DeleteFileW", &ScriptedDelete);
  for (const auto& [errors, deleted] : cases) {
    CTempFile file;
    ASSERT_TRUE(file.OpenNamed(TestFolder() + L"\\named.tmp"));
    g_deleteErrors = errors;
    EXPECT_EQ(file.CloseAndDelete(), deleted);
    EXPECT_TRUE(g_deleteErrors.empty());
  }
}

TEST(TempFile, FolderIsTheUsersOrElseTheProcesses) {
  SetEnvironmentVariableW(L"TMP", TestFolder().c_str());
  TempFileList list(nullptr);
  bool expanded = true;
  EXPECT_EQ(list.GetUserTempFolder(nullptr, &expanded), TestFolder() + L"\\");
  EXPECT_FALSE(expanded);

  SetEnvironmentVariableW(L"TMP", nullptr);
  SetEnvironmentVariableW(L"TEMP", TestFolder().c_str());
  const HandleHolder token = OpenThreadOrProcessToken(GetCurrentProcessId(), 0);
  const std::wstring userFolder = list.GetUserTempFolder(token.Get(), &expanded);
  EXPECT_TRUE(expanded);
  EXPECT_EQ(userFolder.find(L":\\"), 1u) << "a variable that is not set is no folder";
}

}  // namespace
}  // namespace vqsm::test
