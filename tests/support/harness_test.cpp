#include <windows.h>

#include <gmock/gmock.h>

#include "support/child_process.h"
#include "support/death.h"
#include "support/import_patch.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

TEST(Harness, KeepsFilesWithAwkwardNamesApart) {
  const std::wstring deep = std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b');
  const std::wstring names[] = {deep, L"name", L"name.", L"nul", L"\u00e4\u4e2d", L"\u00e4\u6587"};
  for (size_t i = 0; i < std::size(names); ++i) {
    const std::wstring path = TestFolder() + L"\\" + names[i];
    EXPECT_FALSE(PathExists(path)) << i;
    WriteTestFile(path, std::string(i, '\0'));
    EXPECT_EQ(ReadTestFile(CopyIntoFolder(path, TestFolder() + L"\\copies")).size(), i);
  }
  EXPECT_TRUE(PathExists(SourcePath(L"tests/support/harness_test.cpp")));
}

TEST(Harness, DyingChildSharesTheFolderAndGivesItsWholeExitCode) {
  const std::wstring path = TestFolder() + L"\\last words";
  EXPECT_CRITICAL_ERROR({
    WriteTestFile(path, "bye");
    RaiseException(0xC0000001, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  });
  EXPECT_EQ(ReadTestFile(path), "bye");
}

DWORD WINAPI EverythingExists(const wchar_t*) { return FILE_ATTRIBUTE_NORMAL; }

TEST(Harness, ImportPatchLastsForItsScope) {
  const std::wstring missing = TestFolder() + L"\\missing";
  {
    const ImportPatch patch("GetFileAttributesW", &EverythingExists);
    EXPECT_TRUE(PathExists(missing));
    EXPECT_EQ(patch.Original()(missing.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  EXPECT_FALSE(PathExists(missing));
}

TEST(Harness, ChildProgramGivesItsStreamsAndExitCode) {
  WriteTestFile(TestFolder() + L"\\child.bat", "@echo %~1\r\n@echo bad>&2\r\n@exit 7\r\n");
  const ChildResult child = RunProgram(TestFolder() + L"\\child.bat", {L"two words"});
  EXPECT_EQ(child.exitCode, 7u);
  EXPECT_EQ(child.output, "two words\r\n");
  EXPECT_THAT(child.errors, testing::HasSubstr("bad"));
}

}  // namespace
}  // namespace vqsm::test
