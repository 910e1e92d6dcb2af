#include "host/util/version_resource.h"

#include <gtest/gtest.h>

#include "support/test_folder.h"

namespace vqsm {
namespace {

TEST(VersionResource, PrefersUsEnglishAndFallsBackForEachText) {
  FileVersionRecord record;
  ASSERT_TRUE(ReadFileVersionRecord(test::TestBinaryPath(L"sample_exports.dll"), record));
  EXPECT_EQ(record.companyName, L"Company");
  EXPECT_EQ(record.productName, L"Produkt");
  EXPECT_EQ(record.fileVersion, L"first");
  EXPECT_EQ(record.internalName, L"");
  EXPECT_EQ(record.versionText, L"1.2.3.40000");
  EXPECT_TRUE(ReadFileVersionRecord(L"missing", record));
}

TEST(VersionResource, WithoutNumbersTheTextIsTheVersion) {
  FileVersionRecord record;
  const std::wstring broken = test::TestFolder() + L"\\broken.dll";
  test::WriteTestFile(broken, "MZ and no more");
  EXPECT_FALSE(ReadFileVersionRecord(broken, record));
  ASSERT_TRUE(ReadFileVersionRecord(test::TestBinaryPath(L"sample_unnumbered.dll"), record));
  EXPECT_EQ(record.versionText, L"7 beta");
}

TEST(VersionResource, ReadsTheReleaseDateOfAFileSet) {
  const std::wstring path = test::TestFolder() + L"\\set.ini";
  EXPECT_EQ(ReadFileSetReleaseDate(path), L"");
  test::WriteTestFile(path, "[Version]\r\nFile_set_release_date=" + std::string(600, '7'));
  EXPECT_EQ(ReadFileSetReleaseDate(path), std::wstring(511, L'7'));
}

}  // namespace
}  // namespace vqsm
