#include "host/util/libraries.h"

#include <gtest/gtest.h>

#include "support/test_folder.h"

namespace vqsm {
namespace {

using Function = int();

int Stale() { return 0; }

TEST(Libraries, BindsPlainUnderscoredAndNumberedExports) {
  Function *plain = nullptr, *underscored = nullptr, *nameless = nullptr, *absent = Stale;
  const ExportTableEntry table[] = {{absent, MAKEINTRESOURCEA(5), Export::Optional},
                                    {plain, "Plain"},
                                    {underscored, "Underscored"},
                                    {nameless, MAKEINTRESOURCEA(7)}};
  const ModuleHolder module = BindLibrary(test::TestBinaryPath(L"sample_exports.dll"), table);
  ASSERT_TRUE(module);
  EXPECT_EQ(plain(), 1);
  EXPECT_EQ(underscored(), 2);
  EXPECT_EQ(nameless(), 3);
  EXPECT_EQ(absent, nullptr);
}

TEST(Libraries, AMissingRequiredExportLeavesNothingBehind) {
  Function *plain = nullptr, *missing = nullptr, *later = Stale;
  const ExportTableEntry table[] = {{plain, "Plain"}, {missing, "Missing"}, {later, "Plain"}};
  const std::wstring path = test::TestBinaryPath(L"sample_exports.dll");
  {
    const ModuleHolder module(LoadLibraryW(path.c_str()));
    DWORD error = 0;
    EXPECT_FALSE(ResolveExportTable(module.Get(), table, &error));
    EXPECT_EQ(error, DWORD{ERROR_PROC_NOT_FOUND});
    EXPECT_NE(plain, nullptr);
    EXPECT_EQ(later, &Stale);
  }
  EXPECT_FALSE(BindLibrary(path, table));
  EXPECT_EQ(plain, nullptr);
  EXPECT_EQ(later, nullptr);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
  EXPECT_FALSE(BindLibrary(L"", {}));
}

TEST(Libraries, SystemLibrariesComeOnlyFromTheSystemFolder) {
  EXPECT_TRUE(LoadSystemLibraryA("userenv.dll"));
  EXPECT_FALSE(LoadSystemLibraryA("sample_exports.dll"));  // It lies beside this program.
  EXPECT_EQ(SystemFolderPath(std::wstring(250, L'x')), L"");
}

}  // namespace
}  // namespace vqsm
