// What the service's answers, fresh or stored, do to single files.
#include "support/archives.h"
#include "support/death.h"
#include "support/stopped_clocks.h"
#include "system/reputation/reputation_host.h"

namespace vqsm::test {
namespace {

using testing::Contains;
using KnownFiles = ReputationTest;

TEST_F(KnownFiles, ACleanAnswerSettlesAProgramWithoutAnEngineCall) {
  service_.SetReply("*", kClean);
  service_.SetReply(Sha1Of("doubtful"), kDoubtful);
  Start();
  for (const bool archives : {false, true}) {
    Put(L"good.exe", archives ? "also good" : "good");
    Put(L"doubtful.exe", "doubtful");
    Put(L"notes.txt", "no program");
    const Outcome outcome = Scan({.archives = archives});
    EXPECT_EQ(outcome.scanned, (Texts{"doubtful", "no program"}));
    EXPECT_EQ(outcome.log.Totals().reportedObjects, 3U);
    EXPECT_EQ(outcome.log.Totals().failures, 0U);
  }
  const std::string query = "async 129 500 ";
  EXPECT_THAT(service_.Queries(),
              testing::UnorderedElementsAre(query + Sha1Of("good"), query + Sha1Of("also good"),
                                            query + Sha1Of("doubtful")));
}

TEST(KnownFilesAcrossProcesses, TheNextProcessUsesTheStoredAnswersWithoutAQuery) {
  ReputationFolder service;
  service.SetReply(Sha1Of("good"), kClean);
  service.SetReply(Sha1Of("evil"), R"({"gen_r":95,"infname":"Online.Evil"})");
  const auto scansAsKnown = [] {
    ReputationHost process;
    process.Start();
    const ReputationHost::Outcome outcome = process.Scan();
    return outcome.scanned.empty() && outcome.detections == Texts{"Online.Evil"};
  };
  Put(L"good.exe", "good");
  Put(L"evil.exe", "evil");
  EXPECT_EXIT_CODE(ExitProcess(scansAsKnown() ? 0 : 1), 0);
  ASSERT_EQ(service.Queries().size(), 2U);
  EXPECT_TRUE(scansAsKnown());
  EXPECT_EQ(service.Queries().size(), 2U);
}

TEST_F(KnownFiles, AnExpiredAnswerIsAskedAgainAndSettlesNothingMeanwhile) {
  service_.SetReply("*", kClean);
  Put(L"a.exe", "content");
  Start();
  Scan();
  service_.FailQueries();
  Skip(3'000'000);
  EXPECT_EQ(Scan().scanned, Texts{});
  Skip(601'000);
  EXPECT_EQ(Scan().scanned, Texts{"content"});

  service_.ResetService();
  service_.SetReply("*", kMalicious);
  EXPECT_EQ(Scan().detections, Texts{OnlineName("content")});
  EXPECT_EQ(service_.Queries().size(), 3U);
}

TEST_F(KnownFiles, AFileThatChangesIsScannedAgain) {
  service_.SetReply(Sha1Of("a fine"), kClean);
  Put(L"a.exe", "a fine");
  Start();
  EXPECT_EQ(Scan().scanned, Texts{});
  Put(L"a.exe", "avirus");
  EXPECT_EQ(Scan().detections, Texts{"Test.Virus"});
}

TEST_F(KnownFiles, AStoredAnswerSaysNothingAboutALaterContentThatIsNotLookedUp) {
  service_.SetReply(Sha1Of("evil"), kMalicious);
  service_.SetReply(Sha1Of("good"), kClean);
  Put(L"a.exe", "evil");
  Put(L"b.exe", "good");
  Start();
  Scan();
  host.Set("KnownCleanFileEnabled", 0);
  EXPECT_EQ(Scan().detections, Texts{OnlineName("evil")});
  Put(L"a.exe", "harmless");
  Put(L"b.exe", "a virus");
  EXPECT_EQ(Scan().detections, Texts{"Test.Virus"});
}

TEST_F(KnownFiles, ReputationBeginsTenSecondsAfterTheEnginesLoad) {
  service_.SetReply("*", kClean);
  Put(L"a.exe", "content");
  const StoppedTicks ticks(host.Module());
  ticks.now = 0xFFFFF000;  // The count wraps during the wait.
  host.Start();
  ticks.now += 9'999;
  EXPECT_EQ(Scan().scanned, Texts{"content"});
  EXPECT_EQ(service_.Queries(), Texts{});
  ticks.now += 1;
  EXPECT_EQ(Scan().scanned, Texts{});
}

TEST_F(KnownFiles, AMaliciousAnswerBecomesAnOnlineDetectionOnWhichTheActionIsTaken) {
  service_.SetReply(Sha1Of("an evil program"), R"({"nh_r":100,"infname":"Trojan:W32/Evil"})");
  service_.SetReply(Sha1Of("almost as evil"), R"({"gen_r":89})");
  const std::wstring evil = Put(L"evil.exe", "an evil program");
  const std::wstring almost = Put(L"almost.exe", "almost as evil");
  Start();
  const Outcome outcome = Scan({.action = VQSM_ACTION_DELETE});
  ASSERT_EQ(outcome.detections,
            Texts{"Trojan:W32/Evil." + Sha1Of("an evil program").substr(0, 10) + "!Online"});
  EXPECT_EQ(outcome.log.detections[0].engineId, 10030U);
  EXPECT_FALSE(PathExists(evil));
  EXPECT_TRUE(PathExists(almost));
}

TEST_F(KnownFiles, ACleanAnswerOverrulesAnEnginesDetectionAndTheEngineReadsOn) {
  service_.SetReply(Sha1Of("no virus"), kClean);
  Put(L"a.txt", "no virus");
  Put(L"b.txt", "a virus");
  std::atomic<int> readOn = 0;
  engine->OnScan([&](const ScanCall& call) {
    const ZnaHostServices& services = engine->Services();
    const uint32_t file = services.openFile(call.parent, call.name, VQSM_OPEN_READ, 0);
    services.seekFile(file, 3, VQSM_SEEK_BEGIN);
    engine->Detect(call.contextId, "Test.Virus");
    readOn += services.tellFile(file) == 3;
    return services.closeFile(file) != 0;
  });
  Start();
  const Outcome outcome = Scan();
  ASSERT_EQ(outcome.detections.size(), 1U);
  EXPECT_THAT(outcome.log.detections[0].objectName, testing::ContainsRegex("b.txt"));
  EXPECT_EQ(readOn, 2);
  EXPECT_THAT(service_.Queries(), Contains("single 1 25000 " + Sha1Of("no virus")));
}

TEST_F(KnownFiles, AMemberAndItsContainerAreNeverJudgedByEachOther) {
  const std::string doubtful = Pack(ArchiveKind::Zip, {{"good.exe", "no virus"}});
  const std::string good = Pack(ArchiveKind::Zip, {{"bad.exe", "a virus"}});
  service_.SetReply(Sha1Of("no virus"), kClean);
  service_.SetReply(Sha1Of(doubtful), kDoubtful);
  service_.SetReply(Sha1Of(good), kClean);
  service_.SetReply(Sha1Of("a virus"), kMalicious);
  host.Set("ULFlags", 0x9);  // Containers are asked about, but not settled beforehand.
  Start();

  const std::wstring first = Put(L"doubtful.exe", doubtful);
  EXPECT_EQ(Scan({.target = first, .archives = true}).detections, Texts{});
  const std::wstring second = Put(L"good.exe", good);
  EXPECT_EQ(Scan({.target = second, .archives = true}).detections, Texts{"Test.Virus"});

  host.Set("ULFlags", 0xD);
  service_.FailQueries();
  const Outcome again = Scan();
  EXPECT_EQ(again.scanned, Texts{doubtful});
  EXPECT_EQ(again.detections, Texts{});
}

TEST_F(KnownFiles, ACleanedFileIsReportedAsCleanedAndLosesTheInfectedOnesRating) {
  service_.SetReply(Sha1Of("program virus"), kMalicious);
  service_.SetReply(Sha1Of("program "), kClean);
  const std::wstring path = Put(L"a.exe", "program virus");
  Start();
  const Outcome cleaning = Scan({.action = VQSM_ACTION_CLEAN, .engineSelector = 1});
  EXPECT_EQ(cleaning.log.Totals().disinfectedObjects, 1U);
  ASSERT_EQ(ReadTestFile(path), "program ");
  const Outcome after = Scan();
  EXPECT_EQ(after.detections, Texts{});
  EXPECT_EQ(after.scanned, Texts{});
}

TEST_F(KnownFiles, AFileThatIsKnownGoodOnceItIsCleanedStillCountsAsCleaned) {
  ScriptableEngine& list =
      host.AddEngine({.id = 2,
                      .kind = VQSM_ENGINE_KIND_ALTERNATE_FILE,
                      .exports = EngineExports::Usual().With({"VQE_CheckFileInWhiteList"})});
  const std::wstring path = Put(L"a.exe", "program virus");
  list.On<VQE_CheckFileInWhiteList_t>("VQE_CheckFileInWhiteList",
                                      [&](const char*, uint32_t, uint32_t, ZnaWhiteListResult*) {
                                        return ReadTestFile(path) == "program ";
                                      });
  Start();
  EXPECT_EQ(Scan({.action = VQSM_ACTION_CLEAN}).log.Totals().disinfectedObjects, 1U);
}

TEST_F(KnownFiles, RepliesThatAreNoRatingSettleNothing) {
  const std::string replies[] = {
      "",
      "clean",
      "0",
      "null",
      "{}",
      R"([{"gen_r":0}])",
      R"({"gen_r":0)",
      R"({"gen_r":0} {"gen_r":95})",
      R"({"gen_r":"good","nh_r":null})",
      R"({"gen_r":{"gen_r":0},"nh_r":false})",
      std::string(100'000, '['),
      R"({"gen_r":)" + std::string(10'000, '[') + "0" + std::string(10'000, ']') + "}",
      R"({"infname":")" + std::string(2'000'000, 'x') + R"("})"};
  Put(L"a.exe", "content");
  host.Set("MaxShortTivaTimeout", 1);
  Start();
  for (const uint32_t batches : {0, 1}) {
    host.Set("ScanBatchDispatchPoolSize", batches);
    for (const std::string& reply : replies) {
      service_.ResetService();
      service_.SetReply("*", reply);
      const Outcome outcome = Scan();
      EXPECT_EQ(outcome.scanned, Texts{"content"}) << reply.substr(0, 40);
      EXPECT_EQ(outcome.detections, Texts{}) << reply.substr(0, 40);
    }
  }
  EXPECT_EQ(service_.Queries().size(), 2 * std::size(replies));
}

TEST_F(KnownFiles, AHugeInfectionNameIsCutToTheReport) {
  service_.SetReply("*", R"({"gen_r":95,"infname":")" + std::string(1'000'000, 'x') + R"("})");
  Put(L"a.exe", "content");
  Start();
  EXPECT_THAT(Scan().detections,
              testing::ElementsAre(testing::AllOf(testing::StartsWith(std::string(1000, 'x')),
                                                  testing::SizeIs(testing::Lt(1024U)))));
}

class BrokenPartner : public ReputationTest,
                      public testing::WithParamInterface<std::tuple<std::string, bool>> {};

TEST_P(BrokenPartner, ScansRunAsIfReputationWereOff) {
  const auto& [name, incomplete] = GetParam();
  const std::wstring dll = std::wstring(name.begin(), name.end()) + L".dll";
  DeleteFileW(service_.PathOf(L"vqhive.dll").c_str());  // Or it would stand in for the second.
  ASSERT_TRUE(DeleteFileW(service_.PathOf(dll).c_str()));
  if (incomplete) CopyIntoFolder(TestBinaryPath(L"ctrperf.dll"), service_.Path(), dll);
  service_.SetReply("*", kClean);
  Put(L"a.exe", "content");
  Put(L"b.exe", "a virus");
  host.Set("ScanBatchDispatchPoolSize", 1);
  Start();
  for (const bool archives : {false, true}) {
    const Outcome outcome = Scan({.archives = archives});
    EXPECT_EQ(outcome.scanned, (Texts{"a virus", "content"}));
    EXPECT_EQ(outcome.detections, Texts{"Test.Virus"});
    EXPECT_EQ(outcome.log.Totals().reportedObjects, 2U);
    EXPECT_EQ(outcome.log.Totals().failures, 0U);
  }
  EXPECT_EQ(service_.Queries(), Texts{});
}

INSTANTIATE_TEST_SUITE_P(EachDll, BrokenPartner,
                         testing::Combine(testing::Values("vqhive2", "tivaclientlib", "json_c"),
                                          testing::Bool()),
                         [](const auto& info) {
                           return std::get<0>(info.param) +
                                  (std::get<1>(info.param) ? "_incomplete" : "_missing");
                         });

}  // namespace
}  // namespace vqsm::test
