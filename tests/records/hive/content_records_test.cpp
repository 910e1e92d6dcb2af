#include <windows.h>

#include <gmock/gmock.h>

#include <string>
#include <utility>
#include <vector>

#include "host/util/clock.h"
#include "support/export_patch.h"
#include "support/records_fixture.h"

namespace vqsm::test {
namespace {

using Id = HiveRecordPropertyId;

TivaReputationRecord Answer(const HiveFileHashes& hashes, int32_t rating, uint32_t seconds = 0) {
  return {{.info = {.genR = rating}, .timeToLive = seconds}, hashes};
}

class ContentRecords : public RecordsSetUp {
 protected:
  int32_t RatingOf(const HiveFileHashes& hashes, uint32_t* secondsLeft = nullptr) const {
    TivaReputationInfo info;
    return hive_.GetContentReputationInfo(hashes, info, secondsLeft) ? info.genR : -1;
  }
};

TEST_F(ContentRecords, TheFirstVersionKeepsASingleAnswerUnderEitherDigest) {
  ASSERT_TRUE(OpenFirstVersion());
  hive_.StoreReputationResults(std::array{Answer(HashesOf(1, 2), 5, 3600)});
  hive_.StoreReputationResults(std::array{Answer(HashesOf(3, 0), 6)});
  uint32_t secondsLeft = 0;
  EXPECT_EQ(RatingOf(HashesOf(0, 2), &secondsLeft), 5);
  EXPECT_NEAR(secondsLeft, 3500, 100);
  EXPECT_EQ(RatingOf(HashesOf(1, 0)), 5);
  EXPECT_EQ(RatingOf(HashesOf(3, 2)), 5);
  EXPECT_EQ(RatingOf(HashesOf(3, 4)), 6);
  EXPECT_EQ(RatingOf(HashesOf(4, 4), &secondsLeft), -1);
  EXPECT_EQ(secondsLeft, 0U);
  EXPECT_EQ(RatingOf(HashesOf(0, 0)), -1);
}

TEST_F(ContentRecords, TheSecondVersionKeepsOnlyAnswersThatComeTogether) {
  ASSERT_TRUE(hive_.Initialize());
  hive_.StoreReputationResults(std::array{Answer(HashesOf(1, 0), 5)});
  EXPECT_EQ(RatingOf(HashesOf(1, 0)), -1);
  hive_.StoreReputationResults(std::array{Answer(HashesOf(0, 0), 5), Answer(HashesOf(2, 0), 6)});
  EXPECT_EQ(RatingOf(HashesOf(2, 0)), 6);
}

TEST_F(ContentRecords, TheScanMarkGoesToTheContentOfTheFile) {
  ASSERT_TRUE(hive_.Initialize());
  hive_.SetContentScanMark(hive_.OpenFileRecord({.path = L"C:\\a", .hashes = HashesOf(1, 2)}), {7});
  const FoundContent content = hive_.FindContentByHashes(HashesOf(0, 2));
  using Words = std::array<uint32_t, 3>;
  EXPECT_EQ(hive_.GetValue<Words>(content.Record(), Id{0x1000A}), (Words{7, 0, 0}));
}

std::vector<std::string> g_calls;

uint32_t __stdcall FindRecord77(HiveDatabase*, const HiveContentQuery*, HiveFindResult* result) {
  *result = {55, 77};
  return 0;
}
uint32_t __stdcall NoteFindClose(HiveDatabase*, HiveFindResult* result) {
  g_calls.push_back("end " + std::to_string(result->context));
  return 0;
}
uint32_t __stdcall NoteComplete(HiveDatabase*, uint32_t record, uint32_t mode) {
  g_calls.push_back("complete " + std::to_string(record) + " " + std::to_string(mode));
  return 0;
}

TEST_F(ContentRecords, AFindIsEndedAndItsRecordReleasedOnce) {
  const ExportPatch patch({{"HIVE_FindContentRecords", AsExport(FindRecord77)},
                           {"HIVE_FindCloseContent", AsExport(NoteFindClose)},
                           {"HIVE_CompleteRecord", AsExport(NoteComplete)}});
  ASSERT_TRUE(hive_.Initialize());
  EXPECT_TRUE(hive_.FindContentByHashes(HashesOf(1, 2)));
  EXPECT_THAT(std::exchange(g_calls, {}), testing::ElementsAre("end 55", "complete 77 2"));

  const ZnaPropertyOptions options{};
  for (const uint32_t mode : {VQSM_PROPERTY_GET, VQSM_PROPERTY_SET}) {
    hive_.AccessRecordProperty(nullptr, 1, mode, &options, nullptr, 0, nullptr);
  }
  EXPECT_THAT(g_calls, testing::ElementsAre("complete 77 2", "end 55", "complete 77 1", "end 55"));
}

class EngineProperties : public RecordsTest {
 protected:
  static constexpr uint32_t kId = 0x30000;

  FileRecordRef Copy(const wchar_t* path) const {
    return hive_.OpenFileRecord({.path = path, .hashes = HashesOf(1, 2)});
  }

  uint32_t Set(const FileRecordRef& record, uint32_t flags, std::string text,
               uint32_t seconds = 0) const {
    const ZnaPropertyOptions options = {0, seconds, flags};
    return static_cast<uint32_t>(
        hive_.AccessRecordProperty(record, kId, 2, &options, text.data(), text.size(), nullptr));
  }

  /// The value, or else the result code and the reported size.
  std::string Get(const FileRecordRef& record, uint32_t flags, uint32_t room = 16) const {
    const ZnaPropertyOptions options = {0, 0, flags};
    std::string text(room, '?');
    uint32_t size = 0;
    const auto code = static_cast<uint32_t>(
        hive_.AccessRecordProperty(record, kId, 1, &options, text.data(), room, &size));
    return code == 1000 ? text.substr(0, size) : std::to_string(code) + "/" + std::to_string(size);
  }
};

TEST_F(EngineProperties, FlagsChooseBetweenTheFileAndItsContent) {
  const FileRecordRef a = Copy(L"C:\\a");
  const FileRecordRef b = Copy(L"C:\\b");
  EXPECT_EQ(Set(a, 2, "both"), 1000U);
  EXPECT_EQ(Get(a, 0), "both");
  EXPECT_EQ(Get(b, 0), "1003/0");
  EXPECT_EQ(Get(b, 2), "both");

  EXPECT_EQ(Set(a, 0, "file alone"), 1000U);
  EXPECT_EQ(Set(b, 1, "shared"), 1000U);
  EXPECT_EQ(Get(a, 1), "shared");
  EXPECT_EQ(Get(a, 2), "file alone");
  EXPECT_EQ(Get(a, 2, 9), "1002/10");
  EXPECT_EQ(Get(b, 0), "1003/0");

  const FileRecordRef unhashed = OpenRecord(L"C:\\c");
  EXPECT_EQ(Set(unhashed, 2, "x"), 1004U);
  EXPECT_EQ(Get(unhashed, 0), "1003/0");
  EXPECT_EQ(Get(unhashed, 2), "1004/0");
}

TEST_F(EngineProperties, KeyedDataLivesAsLongAsTheEngineAsks) {
  EXPECT_EQ(Get(nullptr, 0), "1003/0");
  EXPECT_EQ(Set(nullptr, 0, "old"), 1000U);
  const uint64_t before = CurrentFileTime();
  EXPECT_EQ(Set(nullptr, 0, "new", 1000), 1000U);
  EXPECT_EQ(Get(nullptr, 0), "new");

  const FoundContent content = hive_.FindContentByKey(kId);
  std::array<std::byte, 3> data{};
  const uint64_t stamped = hive_.GetProperty(content.Record(), Id{7}, data).expiry - 10'000'000'000;
  EXPECT_GE(stamped, before);
  EXPECT_LE(stamped, CurrentFileTime());
  hive_.SetProperty(content.Record(), Id{7}, data, before - 1'000'000);
  content.Record()->Commit();
  EXPECT_EQ(Get(nullptr, 0), "1003/0");
}

TEST_F(EngineProperties, MisuseIsRefusedAndChangesNothing) {
  const ZnaPropertyOptions plain{};
  char buffer[8] = {};
  for (const FileRecordRef& record : {Copy(L"C:\\a"), FileRecordRef()}) {
    ASSERT_EQ(Set(record, 0, "kept"), 1000U);
    const struct {
      uint32_t mode;
      const ZnaPropertyOptions* options;
      void* buffer;
      uint32_t size, expected;
    } cases[] = {
        {0, &plain, buffer, 8, 1009},          {3, &plain, buffer, 8, 1009},
        {2, nullptr, buffer, 8, 1009},         {1, &plain, nullptr, 8, 1009},
        {2, &plain, nullptr, 8, 1009},         {2, &plain, buffer, 0xFFFFFFF0, 1009},
        {2, &plain, buffer, 0x7FFFFFFF, 1009}, {1, &plain, nullptr, 0, 1002},
        {1, &plain, buffer, 0xFFFFFFFF, 1000},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(
          hive_.AccessRecordProperty(record, kId, c.mode, c.options, c.buffer, c.size, nullptr),
          HiveResultCode{c.expected})
          << &c - cases;
    }
    EXPECT_EQ(Get(record, 0), "kept");
  }
  EXPECT_EQ(Set(Copy(L"C:\\a"), 3, "x"), 1009U);
  EXPECT_EQ(Set(OpenRecord(L""), 0, "x"), 1009U);
  hive_.Shutdown();
  EXPECT_EQ(Set(nullptr, 0, "x"), 1004U);
  GetSettings().ULFlags = 0;
  EXPECT_EQ(Set(OpenRecord(L""), 0, "x"), 1004U);
}

}  // namespace
}  // namespace vqsm::test
