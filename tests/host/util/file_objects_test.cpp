#include "host/util/file_objects.h"

#include <gtest/gtest.h>

#include "support/import_patch.h"
#include "support/test_folder.h"

namespace vqsm {
namespace {

using test::ImportPatch;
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

}  // namespace
}  // namespace vqsm
