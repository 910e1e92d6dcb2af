#include "objectio/named_streams.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "host/util/native_api.h"
#include "support/export_patch.h"

namespace vqsm::test {
namespace {

std::string g_records;
LONG g_tooSmallStatus = 0;

LONG WINAPI QueryStreams(HANDLE, NtIoStatusBlock*, void* out, ULONG size, ULONG kind) {
  EXPECT_EQ(kind, 22U);
  if (size < g_records.size()) return g_tooSmallStatus;
  std::memcpy(out, g_records.data(), g_records.size());
  return 0;
}

std::string Record(std::wstring_view name, std::optional<uint32_t> next = {},
                   std::optional<uint32_t> nameBytes = {}) {
  const uint32_t size = name.size() * sizeof(wchar_t);
  const uint32_t header[6] = {next.value_or(24 + size), nameBytes.value_or(size)};
  return std::string(reinterpret_cast<const char*>(header), sizeof(header))
      .append(reinterpret_cast<const char*>(name.data()), size);
}

class NamedStreams : public testing::Test {
 protected:
  std::vector<std::wstring> List(std::string records) {
    g_records = std::move(records);
    std::vector<std::wstring> names;
    FileStreamList list;
    std::wstring name;
    for (last_ = QueryFirstNamedFileStream(nullptr, list, name); last_ == StreamListing::Found;
         last_ = NextNamedFileStream(list, name)) {
      names.push_back(name);
    }
    return names;
  }

  ExportPatch patch_{{{"NtQueryInformationFile", AsExport(&QueryStreams)}}};
  StreamListing last_{};
};

using testing::ElementsAre;
using testing::IsEmpty;

TEST_F(NamedStreams, AreListedWithoutTheDefaultOne) {
  EXPECT_THAT(List(Record(L"::$DATA", 0)), IsEmpty());
  EXPECT_EQ(last_, StreamListing::NoMore);
  EXPECT_THAT(List(Record(L":a:$DATA") + Record(L"::$DATA") + Record(L":b:$DATA", 0)),
              ElementsAre(L":a", L":b"));
}

TEST_F(NamedStreams, GetALargerBufferOnlyWhenThatIsTheFault) {
  std::string records;
  for (int i = 0; i < 500; ++i) records += Record(L":stream:$DATA");
  for (const uint32_t status : {0xC0000004, 0x80000005}) {
    g_tooSmallStatus = static_cast<LONG>(status);
    EXPECT_EQ(List(records).size(), 500U);
  }
  g_tooSmallStatus = static_cast<LONG>(0xC0000002);
  EXPECT_THAT(List(records), IsEmpty());
  EXPECT_EQ(last_, StreamListing::Failed);
}

TEST_F(NamedStreams, EndAtARecordThatLeavesTheList) {
  for (const uint32_t next : {2040U, 2048U, 0xFFFFFFF0U}) {
    EXPECT_THAT(List(Record(L":a:$DATA", next)), ElementsAre(L":a"));
  }
  EXPECT_THAT(List(Record(L":a") + Record(L":b:$DATA", 0, 0xFFFFFFFE)), ElementsAre(L":a"));
  EXPECT_THAT(List(Record(L"other") + Record(L":b:$DATA", 0)), ElementsAre(L":b"));
}

}  // namespace
}  // namespace vqsm::test
