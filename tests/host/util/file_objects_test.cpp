#include "host/util/file_objects.h"

#include <gtest/gtest.h>

#include "host/util/native_api.h"
#include "support/export_patch.h"
#include "support/import_patch.h"
#include "support/test_folder.h"
#include "support/thread_token.h"

namespace vqsm {
namespace {

using test::ImportPatch;
using test::IsImpersonating;
using test::PathExists;
using test::ReadTestFile;
using test::WriteTestFile;

constexpr DWORD kGiven = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;

class FileObjects : public testing::Test {
 protected:
  FileObjects() {
    WriteTestFile(source_, "content");
    SetFileAttributesW(source_.c_str(), kGiven);
  }
  ~FileObjects() override {
    for (const std::wstring& path : {source_, copy_}) {
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }

  CheckedHandle OpenSource() const {
    return CheckedHandle(CreateFileW(source_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  }

  const std::wstring source_ = test::TestFolder() + L"\\source";
  const std::wstring copy_ = test::TestFolder() + L"\\copy";
};

TEST_F(FileObjects, ACopyHasTheContentAndTheAttributesOfItsSource) {
  const std::optional<FileIdentity> identity = CopyToNewFile(OpenSource().Get(), copy_.c_str());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity, GetFileIdentity(copy_.c_str()));
  EXPECT_EQ(ReadTestFile(copy_), "content");
  EXPECT_EQ(GetFileAttributesW(copy_.c_str()) & kGiven, kGiven);
  EXPECT_FALSE(CopyToNewFile(OpenSource().Get(), copy_.c_str())) << "it replaced a file";
  EXPECT_EQ(ReadTestFile(copy_), "content");
}

TEST_F(FileObjects, ACopyThatFailsIsRemovedThoughItsSourceIsReadOnly) {
  const CheckedHandle source = OpenSource();
  const ImportPatch<decltype(ReadFile)> patch(
      "ReadFile", [](HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) WINAPI -> BOOL {
        SetLastError(ERROR_READ_FAULT);
        return FALSE;
      });
  EXPECT_FALSE(CopyToNewFile(source.Get(), copy_.c_str()));
  EXPECT_FALSE(PathExists(copy_));
}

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
TEST_F(FileObjects, AnIdentityIsTheSameWhicheverUserAsks) {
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

CheckedHandle OpenForReading(const std::wstring& path) {
  return CheckedHandle(CreateFileW(path.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
}

constexpr ULONG kFileInternalInformation = 6;
/// Change times move by the system's tick.
constexpr DWORD kLongerThanATick = 20;

/// Every file has one index, as files of two volumes may.
LONG WINAPI OneIndexForAll(HANDLE file, NtIoStatusBlock* ioStatus, void* information, ULONG length,
                           ULONG informationClass) {
  if (informationClass != kFileInternalInformation) {
    return test::RealFunction<std::remove_pointer_t<NtQueryInformationFileFunction>>(
        L"ntdll", "NtQueryInformationFile")(file, ioStatus, information, length, informationClass);
  }
  *static_cast<LARGE_INTEGER*>(information) = {.QuadPart = 7};
  return 0;
}

// Two openings of one file are that file while both stay open; a file elsewhere with the same
// index, as on another volume, is another.
TEST_F(FileObjects, TwoOpenHandlesHaveOneFileOnlyWhereBothIndexAndPlaceAgree) {
  const test::ExportPatch patch(
      {{"NtQueryInformationFile", reinterpret_cast<void*>(&OneIndexForAll)}});
  ASSERT_EQ(GetNtQueryInformationFile(), &OneIndexForAll);
  const std::wstring folder = test::TestFolder();
  test::WriteTestFile(folder + L"\\one.txt", "one");
  Sleep(kLongerThanATick);
  test::WriteTestFile(folder + L"\\other.txt", "other");
  const CheckedHandle one = OpenForReading(folder + L"\\one.txt");
  EXPECT_EQ(CompareOpenObjects(one.Get(), OpenForReading(folder + L"\\one.txt").Get()),
            Sameness::Same);
  EXPECT_EQ(CompareOpenObjects(one.Get(), OpenForReading(folder + L"\\other.txt").Get()),
            Sameness::Other);
}

}  // namespace
}  // namespace vqsm
