#include "host/util/file_objects.h"

#include <gtest/gtest.h>

#include "support/import_patch.h"
#include "support/test_folder.h"
#include "support/thread_token.h"

namespace vqsm {
namespace {

using test::IsImpersonating;

/// As under Wine, where the volume's serial comes from another process that may refuse a user.
BOOL WINAPI DeniedToUsers(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  if (IsImpersonating()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return test::RealFunction<decltype(GetFileInformationByHandle)>(
      L"kernel32", "GetFileInformationByHandle")(file, information);
}

// The identity that a scan keeps and the one that a later open finds are read alike, whoever the
// thread acts as at either time, and it acts as that user again afterwards.
TEST(FileObjects, AnIdentityIsTheSameWhicheverUserAsks) {
  const std::wstring path = test::TestFolder() + L"\\object.txt";
  test::WriteTestFile(path, "content");
  const CheckedHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  const test::ImportPatch patch("GetFileInformationByHandle", &DeniedToUsers);
  const std::optional<FileIdentity> asProcess = GetHandleIdentity(file.Get());
  ASSERT_TRUE(asProcess);

  const test::OwnedHandle token = test::OwnImpersonationToken();
  ASSERT_TRUE(SetThreadToken(nullptr, token.get()));
  EXPECT_EQ(GetHandleIdentity(file.Get()), asProcess);
  EXPECT_EQ(GetFileIdentity(path.c_str()), asProcess);
  DWORD error = ERROR_SUCCESS;
  EXPECT_TRUE(OpenSameObject(path.c_str(), FILE_READ_DATA, *asProcess, error, /*once=*/true));
  EXPECT_EQ(error, ERROR_SUCCESS);
  EXPECT_TRUE(IsImpersonating());
  RevertToSelf();
}

}  // namespace
}  // namespace vqsm
