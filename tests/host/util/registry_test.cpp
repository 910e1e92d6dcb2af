#include "host/util/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch_registry.h"
#include "support/test_folder.h"

namespace vqsm {
namespace {

using namespace std::literals;
using testing::ElementsAre;

class Registry : public testing::Test {
 protected:
  const test::ScratchRegistry registry_;
  const HKEY root_ = HKEY_LOCAL_MACHINE;
};

TEST_F(Registry, TakesOnlyAProperDword) {
  const uint64_t number = 7;
  registry_.SetBytes(L"key", L"short", REG_DWORD, &number, 2);
  registry_.SetBytes(L"key", L"long", REG_DWORD, &number, 8);
  registry_.SetBytes(L"key", L"binary", REG_BINARY, &number, 4);
  for (const wchar_t* name : {L"short", L"long", L"binary", L"missing"}) {
    EXPECT_FALSE(ReadRegistryDword(root_, L"key", name)) << name;
  }
  registry_.SetDword(L"key", L"IsEnginesUpdated", 7);
  EXPECT_EQ(ReadIsEnginesUpdated(root_, "key"), 7u);
}

TEST_F(Registry, SetsAndClearsTheResetMark) {
  EXPECT_TRUE(SetHiveResetRequired(root_, L"new\\key", 1));
  EXPECT_EQ(ReadRegistryDword(root_, L"new\\key", L"HiveResetRequired"), 1u);
  EXPECT_TRUE(ClearHiveResetRequired(root_, L"new\\key"));
  EXPECT_FALSE(ReadRegistryDword(root_, L"new\\key", L"HiveResetRequired"));
}

TEST_F(Registry, ExpandsTextsAndSurvivesUnterminatedOnes) {
  SetEnvironmentVariableW(L"VQSM_WORD", L"expanded");
  registry_.SetText(L"key", L"text", L"%VQSM_WORD% %VQSM_UNKNOWN%");
  registry_.SetText(L"key", L"empty", L"");
  registry_.SetBytes(L"key", L"odd", REG_BINARY, L"abcd", 7);
  EXPECT_EQ(ReadRegistryExpandedString(root_, L"key", L"text"), L"expanded %VQSM_UNKNOWN%");
  EXPECT_FALSE(ReadRegistryExpandedString(root_, L"key", L"empty"));
  EXPECT_FALSE(ReadRegistryExpandedString(root_, L"key", L"odd"));
  const RegistryKey key = OpenRegistryKey(root_, L"key");
  EXPECT_EQ(ReadRegistryStringValue(key.Get(), L"odd"), L"abc");
  EXPECT_EQ(ReadRegistryStringValue(key.Get(), L"missing"), L"");
}

TEST_F(Registry, ReadsListsHoweverTheyEnd) {
  const std::wstring data = L"a\0bc\0\0"s;
  for (const size_t bytes : {8u, 9u, 10u, 12u}) {
    registry_.SetBytes(L"key", L"list", REG_MULTI_SZ, data.data(), bytes);
    std::vector<std::wstring> list;
    const bool proper = ReadRegistryMultiString(L"key", L"list", list);
    EXPECT_THAT(list, ElementsAre(L"a", L"bc")) << bytes;
    EXPECT_EQ(proper, bytes == 12) << bytes;
  }
}

TEST_F(Registry, FindsTheFirstListedFileThatExists) {
  const std::wstring folder = test::TestFolder();
  const std::wstring file = folder + L"\\file";
  test::WriteTestFile(file, "");
  std::wstring list;
  for (const auto& path : {folder + L"\\", folder, file + L"2", file}) list += path + L'\0';
  registry_.SetText(L"key", L"list", list, REG_MULTI_SZ);
  EXPECT_EQ(FindFirstFileInRegistryList(L"key", L"list"), file);
}

}  // namespace
}  // namespace vqsm
