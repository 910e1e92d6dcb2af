#include <windows.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/export_patch.h"
#include "support/import_patch.h"
#include "support/records_fixture.h"
#include "support/stopped_clocks.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const std::string kOnes(40, '1');
const std::string kTwos(40, '2');
const HiveFileHashes kFileOfOnes = HashesOf(0x11, 5);
const HiveFileHashes kFileOfTwos = HashesOf(0x22, 0);

class TivaLoading : public RecordsSetUp {};

TEST_F(TivaLoading, AnIncompleteLibraryLeavesEverythingIdle) {
  for (const char* name : {"json_object_object_del", "tiva_shutdown", "#11", "#41"}) {
    const ExportPatch patch({{name, nullptr}});
    EXPECT_FALSE(client_.Load()) << name;
    EXPECT_EQ(GetModuleHandleW(L"json_c.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"tivaclientlib.dll"), nullptr);
  }
  std::vector<TivaReputationRecord> records;
  EXPECT_FALSE(client_.QueryObject(QueryMode::Short, {}, kFileOfOnes, records));
  EXPECT_FALSE(client_.ParseTivaReply(R"({"gen_r":1})"));
  EXPECT_FALSE(client_.MayUploadUrl(L"http://a/"));
  EXPECT_EQ(client_.StripPrivateDataFromUrl(L"http://a/"), L"");
  const JsonValue object = client_.JsonNewObject();
  client_.JsonAddInt(object, "a", 1);
  EXPECT_EQ(client_.JsonToString(object), "");
  client_.SubmitUpstream("[]");
  EXPECT_THAT(service_.Submissions(), IsEmpty());
}

TEST_F(TivaLoading, OptionalExportsMayBeMissing) {
  const ExportPatch patch({{"#40", nullptr},
                           {"json_object_get_string", nullptr},
                           {"json_object_object_get", nullptr},
                           {"json_object_array_get_idx", nullptr}});
  ASSERT_TRUE(client_.Load());
  EXPECT_FALSE(client_.Load());
  std::vector<TivaBatchResult> results;
  EXPECT_FALSE(client_.HasBatchQuery());
  EXPECT_FALSE(client_.QueryBatch(std::array{MakeKeyRecord(kFileOfOnes.sha1)}, results));
  EXPECT_EQ(client_.ParseTivaReply(R"({"gen_r":1,"infname":"x"})").value().infectionName, "");
  EXPECT_FALSE(client_.JsonArrayGet(client_.JsonParse("[1]"), 0));
  EXPECT_FALSE(client_.JsonObjectGet(client_.JsonParse(R"({"a":1})"), "a"));
  EXPECT_FALSE(client_.JsonGetString(client_.JsonParse(R"("a")")));
}

std::filesystem::path g_startedIn;
uint32_t g_services = 0;

int NoteStart(uint32_t services) {
  g_services = services;
  g_startedIn = std::filesystem::current_path();
  return 0;
}

TEST_F(TivaLoading, TakesTheInstallationFolderButNeverTheCurrentOne) {
  const ExportPatch patch({{"tiva_initialize", AsExport(NoteStart)}});
  SetBaseFolder(L"");
  std::filesystem::current_path(service_.Path());
  EXPECT_FALSE(client_.Load());

  const ReputationFolder installation(TestFolder() + L"\\installed");
  SetBaseFolder(service_.Path());
  GetSettings().reputationClientFolder = installation.Path();
  ASSERT_TRUE(client_.Load());
  EXPECT_EQ(g_services, 15U);
  EXPECT_EQ(g_startedIn.filename(), "installed");
  EXPECT_EQ(std::filesystem::current_path().filename(), "base");
  client_.SubmitUpstream("[]");
  EXPECT_THAT(installation.Submissions(), ElementsAre("[]"));
}

DWORD WINAPI NameHostInItsOwnFolder(HMODULE module, wchar_t* path, DWORD size) {
  if (module) {
    return RealFunction<decltype(GetModuleFileNameW)>(L"kernel32", "GetModuleFileNameW")(
        module, path, size);
  }
  return (TestFolder() + L"\\host\\host.exe").copy(path, size);
}

TEST_F(TivaLoading, PrefersTheFolderOfTheHostToTheBaseFolder) {
  const ReputationFolder besideHost(TestFolder() + L"\\host");
  {
    const ImportPatch patch("GetModuleFileNameW", &NameHostInItsOwnFolder);
    ASSERT_TRUE(client_.Load());
  }
  client_.SubmitUpstream("[]");
  EXPECT_THAT(besideHost.Submissions(), ElementsAre("[]"));
}

class TivaClient : public RecordsTest {
 protected:
  std::vector<TivaReputationRecord> records_;
};

TEST_F(TivaClient, ModeAndOptionsChooseEntryFlagsAndTimeout) {
  service_.SetReply(kOnes, R"({"gen_r":5,"ttls":3600})");
  GetSettings().MaxShortTivaTimeout = 70;
  EXPECT_TRUE(client_.QueryObject(QueryMode::Short, {.strong = true}, kFileOfOnes, records_));
  EXPECT_TRUE(client_.QueryObject(QueryMode::Long, {}, kFileOfOnes, records_));
  EXPECT_TRUE(client_.QueryObject(QueryMode::Medium, {true, true}, kFileOfOnes, records_));
  EXPECT_THAT(service_.Queries(), ElementsAre("single 129 70 " + kOnes, "single 1 25000 " + kOnes,
                                              "async 129 350 " + kOnes));
  ASSERT_EQ(records_.size(), 3U);
  for (const TivaReputationRecord& record : records_) {
    EXPECT_EQ(record.info, TivaReputationInfo{.genR = 5});
    EXPECT_EQ(record.timeToLive, 3600U);
    EXPECT_EQ(record.hashes.sha256, kFileOfOnes.sha256);
  }
}

TEST_F(TivaClient, NoRatingMeansNoRecordAndAFailureNoWait) {
  service_.SetReply(kOnes, "<html>");
  EXPECT_TRUE(client_.QueryObject(QueryMode::Short, {}, kFileOfOnes, records_));
  EXPECT_TRUE(client_.QueryObject(QueryMode::Short, {}, kFileOfTwos, records_));
  EXPECT_FALSE(client_.QueryObject(QueryMode::Short, {}, HashesOf(0, 1), records_));

  service_.SetReply("*", R"({"gen_r":5})");
  service_.FailQueries();
  std::vector<TivaBatchResult> results;
  EXPECT_FALSE(client_.QueryObject(QueryMode::Short, {}, kFileOfTwos, records_));
  EXPECT_FALSE(
      client_.QueryObject(QueryMode::Short, {.asynchronous = true}, kFileOfTwos, records_));
  EXPECT_FALSE(client_.QueryBatch(std::array{MakeKeyRecord(kFileOfTwos.sha1)}, results));
  EXPECT_TRUE(records_.empty() && results.empty());
  EXPECT_EQ(service_.Queries().size(), 5U);
}

TEST_F(TivaClient, TheSimulationAnswersCleanWithoutAsking) {
  GetSettings().TivaPositiveResponseSimulation = 1;
  ASSERT_TRUE(client_.QueryObject(QueryMode::Short, {}, kFileOfOnes, records_));
  EXPECT_EQ(records_.at(0).info, TivaReputationInfo{.nhR = 9});
  EXPECT_EQ(records_.at(0).hashes.sha1, kFileOfOnes.sha1);
  EXPECT_THAT(service_.Queries(), IsEmpty());
}

TEST_F(TivaClient, ABatchIsOneQueryWhoseRepliesCarryTheirKeys) {
  service_.SetReply(kOnes, "first");
  service_.SetReply(kTwos, "second");
  std::vector<TivaBatchResult> results;
  ASSERT_TRUE(client_.QueryBatch(
      std::array{MakeKeyRecord(kFileOfOnes.sha1), MakeKeyRecord(kFileOfTwos.sha1)}, results));
  EXPECT_THAT(service_.Queries(), ElementsAre("batch 500 " + kOnes + " " + kTwos));
  std::vector<std::string> seen;
  for (const TivaBatchResult& result : results)
    seen.push_back(FormatHex(result.key) + result.reply);
  EXPECT_THAT(seen, ElementsAre("01" + kTwos + "second", "01" + kOnes + "first"));
}

TEST_F(TivaClient, TheThrottleCountsEachWindowAlsoAcrossTheTickWrap) {
  const StoppedTicks ticks;
  GetSettings().UpstreamLimit = 2;
  GetSettings().UpstreamPeriod = 1000;
  // 1000 opens the second count, whose clock starts at 1500.
  for (const DWORD elapsed : {0, 1, 2, 999, 1000, 1500, 2499, 2500}) {
    ticks.now = 0xFFFFFF00 + elapsed;
    client_.SubmitUpstream(std::to_string(elapsed));
  }
  EXPECT_THAT(service_.Submissions(), ElementsAre("0", "1", "1000", "1500", "2500"));
}

TEST_F(TivaClient, ARefusedDocumentIsNeitherSentNorCountedNorTraced) {
  const std::wstring trace = TestFolder() + L"\\trace";
  CreateTestFolders(trace);
  GetSettings().TraceUpstreamDir = trace;
  GetSettings().UpstreamLimit = 1;
  service_.RefusePrivateData();
  client_.SubmitUpstream("refused");
  service_.ResetService();
  client_.SubmitUpstream("[\n]");
  client_.SubmitUpstream("throttled");
  EXPECT_THAT(service_.Submissions(), ElementsAre("[", "]"));

  const std::vector<std::filesystem::path> copies(std::filesystem::directory_iterator(trace), {});
  ASSERT_EQ(copies.size(), 1U);
  const std::string name = copies[0].filename().string();
  EXPECT_EQ(name.find_first_not_of("0123456789"), 18U);
  EXPECT_EQ(name.substr(18), "_1.json.txt");
  EXPECT_EQ(ReadTestFile(copies[0].wstring()), "[\r\n]");
}

TEST_F(TivaClient, TheLibraryDecidesAboutUrls) {
  EXPECT_EQ(client_.StripPrivateDataFromUrl(L"http://me:secret@host/a@b?id=1"), L"http://host/a@b");
  EXPECT_TRUE(client_.MayUploadUrl(L"http://host/"));
  service_.RefuseUrls();
  EXPECT_FALSE(client_.MayUploadUrl(L"http://host/"));
}

}  // namespace
}  // namespace vqsm::test
