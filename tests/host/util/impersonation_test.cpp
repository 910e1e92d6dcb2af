#include "host/util/impersonation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "host/util/file_system.h"
#include "host/util/os_info.h"
#include "support/import_patch.h"
#include "support/test_folder.h"
#include "support/thread_token.h"

namespace vqsm {
namespace {

using testing::ElementsAre;

using test::IsImpersonating;

/// The process's user, for whom the administrators' group only denies.
void ImpersonateOrdinaryUser() {
  HandleHolder own;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, own.Put()));
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof(sid);
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid, &size));
  SID_AND_ATTRIBUTES disabled = {sid, 0};
  HandleHolder restricted;
  ASSERT_TRUE(
      CreateRestrictedToken(own.Get(), 0, 1, &disabled, 0, nullptr, 0, nullptr, restricted.Put()));
  ASSERT_TRUE(ImpersonateLoggedOnUser(restricted.Get()));
}

class Impersonation : public testing::Test {
  void SetUp() override { ASSERT_TRUE(InitOsVersionFlags()); }
  void TearDown() override { RevertToSelf(); }
};

TEST_F(Impersonation, NothingChangesForAThreadWithoutAToken) {
  SavedImpersonation saved;
  EXPECT_TRUE(saved.SaveAndRevert());
  EXPECT_TRUE(saved.Restore());
  EXPECT_FALSE(IsImpersonating());
  EXPECT_TRUE(IsCallerAdministrator());
}

TEST_F(Impersonation, TheSameUserIsBackAfterAnException) {
  ImpersonateOrdinaryUser();
  EXPECT_FALSE(IsCallerAdministrator());
  try {
    const ActAsProcess asProcess;
    EXPECT_FALSE(IsImpersonating());
    throw std::runtime_error("leaves the scope");
  } catch (const std::runtime_error&) {
    EXPECT_FALSE(IsCallerAdministrator());
  }
}

std::vector<bool> g_attemptsAsUser;

BOOL WINAPI DenyAttributes(const wchar_t*, DWORD) {
  g_attemptsAsUser.push_back(IsImpersonating());
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST_F(Impersonation, OnlyAnAdministratorTriesAgainAsTheProcess) {
  const test::ImportPatch patch("SetFileAttributesW", DenyAttributes);
  const auto attempts = [](bool mayRevert) {
    EXPECT_FALSE(SetFileAttributesWithRevert(mayRevert, L"file", 0));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    EXPECT_TRUE(IsImpersonating());
    return std::exchange(g_attemptsAsUser, {});
  };
  ImpersonateOrdinaryUser();
  EXPECT_THAT(attempts(true), ElementsAre(true));
  ASSERT_TRUE(RevertToSelf() && ImpersonateSelf(SecurityImpersonation));
  EXPECT_THAT(attempts(true), ElementsAre(true, false));
  EXPECT_THAT(attempts(false), ElementsAre(true));
  g_isVistaOrLater = false;
  EXPECT_THAT(attempts(true), ElementsAre(true));
}

HANDLE WINAPI DenyUsers(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES*,
                        DWORD disposition, DWORD flags, HANDLE) {
  if (IsImpersonating()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return test::RealFunction<decltype(CreateFileW)>(L"kernel32", "CreateFileW")(
      path, access, share, nullptr, disposition, flags, nullptr);
}

TEST_F(Impersonation, OnlyAnOpenForWritingIsRepeated) {
  const std::wstring path = test::TestFolder() + L"\\file";
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  const test::ImportPatch patch("CreateFileW", DenyUsers);
  EXPECT_FALSE(CreateFileAsSelfOnDenied(path.c_str(), GENERIC_WRITE, 0, OPEN_EXISTING, 0));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
  EXPECT_TRUE(CreateFileAsSelfOnDenied(path.c_str(), FILE_WRITE_DATA, 0, CREATE_NEW, 0));
  EXPECT_FALSE(CreateFileAsSelfOnDenied(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0));
  EXPECT_TRUE(IsImpersonating());
}

}  // namespace
}  // namespace vqsm
