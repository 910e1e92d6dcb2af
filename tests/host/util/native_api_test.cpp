#include "host/util/native_api.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "host/util/impersonation.h"
#include "support/import_patch.h"

namespace vqsm::test {
namespace {

TOKEN_TYPE TypeOf(const HandleHolder& token) {
  TOKEN_TYPE type{};
  DWORD size = 0;
  GetTokenInformation(token.Get(), TokenType, &type, sizeof(type), &size);
  return type;
}

void ExpectThreadTokenBeforeProcessToken() {
  const DWORD process = GetCurrentProcessId();
  const DWORD thread = GetCurrentThreadId();
  EXPECT_EQ(TypeOf(OpenThreadOrProcessToken(process, thread)), TokenPrimary);
  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  EXPECT_EQ(TypeOf(OpenThreadOrProcessToken(process, thread)), TokenImpersonation);
  EXPECT_EQ(TypeOf(OpenThreadOrProcessToken(process, 0)), TokenPrimary);
  RevertToSelf();
  EXPECT_FALSE(OpenThreadOrProcessToken(0, 0));
}

template <DWORD kPlatform, DWORD kMajor>
BOOL WINAPI PretendVersion(OSVERSIONINFOA* version) {
  version->dwPlatformId = kPlatform;
  version->dwMajorVersion = kMajor;
  return TRUE;
}

TEST(NativeApi, OpensTheThreadsTokenOrElseTheProcesses) { ExpectThreadTokenBeforeProcessToken(); }

TEST(NativeApi, OpensThreadsNativelyBeforeWindows2000) {
  const ImportPatch patch("GetVersionExA", &PretendVersion<VER_PLATFORM_WIN32_NT, 4>);
  ExpectThreadTokenBeforeProcessToken();
}

TEST(NativeApi, BindsOnFirstUseAndAgainAfterAFailure) {
  {
    const ImportPatch patch("GetVersionExA", &PretendVersion<VER_PLATFORM_WIN32s, 3>);
    EXPECT_EQ(GetNtQueryInformationFile(), nullptr);
    EXPECT_FALSE(OpenThreadById(GetCurrentProcessId(), GetCurrentThreadId()));
  }
  using Query = std::remove_pointer_t<NtQueryInformationFileFunction>;
  EXPECT_EQ(GetNtQueryInformationFile(), RealFunction<Query>(L"ntdll", "NtQueryInformationFile"));
}

}  // namespace
}  // namespace vqsm::test
