// The system-scan engine has single files scanned for it.

#include "support/export_patch.h"
#include "support/reputation_folder.h"
#include "system/side_scans/requesting_engine.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// With this flag in the second argument, a target scan runs the file engine as well as the added
// one. With 0 there, only the engine with id 10002 runs.
constexpr uint32_t kEveryEngine = 0x4000000;
// Context flags.
constexpr uint32_t kClean = 0x1;
constexpr uint32_t kArchives = 0x2;
constexpr uint32_t kNoPreCheck = 0x4;
// A scan with this flag tells a single 5000 record and leaves the file engine uncalled.
constexpr uint32_t kLookupOnly = 0x8;

// The 0x01 bytes stand around the name in what the requester is told. The first escape ends at the
// T because that is no hex digit; a name that began with A to F would be swallowed by it.
const std::string kBad = "\x01Test.Bad\x01";

// Only bad.exe holds the text that the file engine detects, so a scan of plain.exe tells nothing
// unless a test scripts more. The host is left unstarted, since several tests add engines or
// settings first; each test starts it itself.
class TargetScan : public testing::Test {
 protected:
  TargetScan() {
    DetectContent(fileEngine_, "bad", "Test.Bad");
    WriteTestFile(bad_, "a bad file");
    WriteTestFile(plain_, "abc");
  }

  // Declared before the engines because both are made from it, and so also destroyed after them.
  TestHost host_;
  ScriptableEngine& fileEngine_ = host_.AddEngine();
  RequestingEngine system_{host_};
  const std::wstring bad_ = host_.Files(L"bad.exe");
  const std::wstring plain_ = host_.Files(L"plain.exe");
};

TEST_F(TargetScan, FromInsideAScanTellsOnlyTheEngineAndLeavesTheOuterObjectAlone) {
  std::vector<Told> told;
  // The nested request is made while the outer scan of plain.exe is still in the engine's hands,
  // and its result is kept for the checks after the scan.
  system_.Engine().On<ZNASE_ScanFile_t>("ZNASE_ScanFile", [&](const ZnaseScanFileParams*) {
    told = system_.ScanTarget(bad_, kEveryEngine, 0);
  });
  host_.Start();

  for (const bool archives : {false, true}) {
    SCOPED_TRACE(archives);
    const TaskLog log = host_.Scan({.target = plain_,
                                    .action = VQSM_ACTION_DELETE,
                                    .archives = archives,
                                    .flags = VQSM_SCAN_SYSTEM_ENGINES});
    // The exchange empties the list, so the second round can't pass on what the first one was
    // told.
    EXPECT_THAT(std::exchange(told, {}), ElementsAre(Told{1000, 0, 0, kBad}));
    // A detection would add an R to the order. The nested finding must not show up in the outer
    // log, nor bring the outer delete action down on either file.
    EXPECT_EQ(log.order, "SEF");
    EXPECT_THAT(log.EventNames(), ElementsAre(EventName(plain_)));
    EXPECT_EQ(log.Totals().countedObjects + log.Totals().failures, 0u);
    EXPECT_TRUE(PathExists(bad_) && PathExists(plain_));
  }
}

TEST_F(TargetScan, UsesOneEngineUnlessEveryEngineIsAskedFor) {
  ScriptableEngine& targetEngine = host_.AddEngine({.id = 10002});
  targetEngine.OnScan([&](const ScanCall& call) {
    // The message is sent whatever the content is, so this engine speaks up for both files.
    return targetEngine.CallHost(VQSM_CALLBACK_MESSAGE, 7, VQSM_MESSAGE_SPYWARE, "Spy",
                                 call.contextId) != 0;
  });
  host_.Start();

  EXPECT_THAT(system_.ScanTarget(bad_, 0, 0), ElementsAre(Told{1, 7, 8, "Spy"}));
  // The file engine would have detected bad.exe, so a count of zero together with the single
  // record shows that it was passed over.
  EXPECT_EQ(fileEngine_.CountOf("ZNA_ScanFileEx"), 0u);
  // Now plain.exe is the target, so the file engine adds no record although its count goes from 0
  // to 1. The first field is 2000 here and was 1 for the single engine.
  EXPECT_THAT(system_.ScanTarget(plain_, kEveryEngine, 0), ElementsAre(Told{2000, 7, 8, "Spy"}));
  EXPECT_EQ(fileEngine_.CountOf("ZNA_ScanFileEx"), 1u);
}

TEST_F(TargetScan, TellsEachReportOfAContainerScanAndThenTheOutcome) {
  // Replaces the content check: each scan now makes a detection and a "Cleaned" message, whatever
  // the file holds.
  fileEngine_.OnScan([&](const ScanCall& call) {
    fileEngine_.Detect(call.contextId, "Test.Bad");
    fileEngine_.CallHost(VQSM_CALLBACK_MESSAGE, 1, 0, "Cleaned", call.contextId);
    return true;
  });
  host_.Start();

  // The first two records are the engine's two reports in their order. The last is the outcome,
  // whose second field is 1 where a scan that cleaned nothing has 0.
  EXPECT_THAT(
      system_.ScanTarget(bad_, kEveryEngine, kClean | kArchives),
      ElementsAre(Told{1000, 0, 0, kBad}, Told{1000, 0, 0, "Cleaned"}, Told{1000, 1, 0, kBad}));
  // The engine makes the same two calls, but without the flags only the outcome is told.
  EXPECT_THAT(system_.ScanTarget(bad_, kEveryEngine, 0), ElementsAre(Told{1000, 0, 0, kBad}));
}

TEST_F(TargetScan, KeepsAFileThatCannotBeCleanedAndSurvivesBadRequests) {
  host_.Start();
  // Nothing here scripts the engine to clean, so the second field of the outcome stays 0 and the
  // content must be untouched.
  EXPECT_THAT(system_.ScanTarget(bad_, kEveryEngine, kClean), ElementsAre(Told{1000, 0, 0, kBad}));
  EXPECT_EQ(ReadTestFile(bad_), "a bad file");

  // The folder holds bad.exe, so walking it would yield a record.
  EXPECT_THAT(system_.ScanTarget(host_.Files(), kEveryEngine, 0), IsEmpty()) << "walked a folder";
  // These two calls pass by returning at all: first without a path, then with a good path but
  // nobody to tell the result to.
  system_.Callbacks().scanTarget(nullptr, kEveryEngine, nullptr, 0, nullptr, nullptr);
  system_.Callbacks().scanTarget(bad_.c_str(), kEveryEngine, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(system_.Callbacks().scanMemory, nullptr);
}

TEST_F(TargetScan, LendsHooksThatDoNothingAndDeclinesEveryNotification) {
  host_.Start();
  const KmtInitParams& init = system_.InitParams();
  ASSERT_TRUE(init.hooks && init.notify);
  init.hooks->ignore();
  uint32_t record[4] = {1, 2, 3, 4};
  // The codes run up to the largest value, and each is sent with a record and without one. The
  // answer is 0 in every case.
  for (const uint32_t code : {0U, 1U, 2U, UINT32_MAX}) {
    EXPECT_EQ(init.notify(code, record, sizeof(record)), 0U) << code;
    EXPECT_EQ(init.notify(code, nullptr, 0), 0U) << code;
  }
  // Checked after all the calls, so a write by any of them would show.
  EXPECT_THAT(record, ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(system_.ScanTarget(bad_, kEveryEngine, 0), ElementsAre(Told{1000, 0, 0, kBad}));
}

TEST_F(TargetScan, SeesTheRealSystemFoldersUnderWow64) {
  // Static, because lambdas that turn into plain function pointers can't capture, while a static
  // local needs no capture.
  static int timesOff = 0;  // The scopes nest.
  // The assignment both fills in the answer and gives the nonzero return value that means success.
  BOOL(WINAPI * isWow64)(HANDLE, BOOL*) = [](HANDLE, BOOL* answer)
                                              WINAPI { return *answer = TRUE; };
  BOOL(WINAPI * disable)(void**) = [](void**) WINAPI -> BOOL { return ++timesOff != 0; };
  // Reports failure when there is nothing left to revert, as the count is then 0 before it is
  // lowered.
  BOOL(WINAPI * revert)(void*) = [](void*) WINAPI -> BOOL { return timesOff-- != 0; };
  const ExportPatch patch({{"IsWow64Process", AsExport(isWow64)},
                           {"Wow64DisableWow64FsRedirection", AsExport(disable)},
                           {"Wow64RevertWow64FsRedirection", AsExport(revert)}},
                          host_.Module());
  std::vector<bool> redirected;
  fileEngine_.OnScan([&](const ScanCall&) {
    // During the scan the count is at least 1, so false is recorded: the engine sees the real
    // folders. Once all is reverted the count must be back at 0.
    redirected.push_back(timesOff == 0);
    return true;
  });
  host_.Start();
  system_.ScanTarget(plain_, kEveryEngine, 0);
  EXPECT_THAT(redirected, ElementsAre(false));
  EXPECT_EQ(timesOff, 0);
}

TEST_F(TargetScan, TellsTheStoredReputationUnlessTheFileHasChanged) {
  ReputationFolder service;
  const std::string sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";  // Of "abc".
  service.SetReply(sha1, R"({"p_r": 3, "gen_r": 50, "ttls": 3600})");
  host_.StartWithReputation();

  // The reply has no "nh_r", which is told as -1. The text is compared exactly, spaces included.
  const std::string json =
      R"({ "sha1" : ")" + sha1 + R"(", "p_r" : 3, "gen_r" : 50, "nh_r" : -1, "type" : 0})";
  // The second field is the length of the path in characters, not of the JSON text.
  EXPECT_THAT(system_.ScanTarget(plain_, kEveryEngine, 0),
              ElementsAre(Told{4000, plain_.size(), 0, json}));
  EXPECT_THAT(system_.ScanTarget(plain_, kEveryEngine, kNoPreCheck),
              ElementsAre(Told{4000, plain_.size(), 0, json}));

  // The new content has another SHA-1 than the stored one and lacks the detected text, so neither
  // a reputation nor a detection may be told.
  WriteTestFile(plain_, "other content");
  EXPECT_THAT(system_.ScanTarget(plain_, kEveryEngine, kNoPreCheck), IsEmpty());
}

TEST_F(TargetScan, ALookupTellsItsStatesAndRunsNoEngine) {
  ReputationFolder service;
  // Only the content of plain.exe has a reply. That is what separates state 2 from the state 1 of
  // bad.exe; a missing file gives 0.
  service.SetReply("a9993e364706816aba3e25717850c26c9cd0d89d", R"({"gen_r": 1})");
  // A lookup needs an engine with a white list and one that verifies signatures.
  const EngineExports lists = EngineExports::Usual().With({"VQE_CheckFileInWhiteList"});
  for (const EngineExports& exports :
       {lists, lists.With({"VQE_IsSignatureVerificationSupported"})}) {
    // The second set of exports has one name more than the first, so the two engines get different
    // ids.
    host_.AddEngine({.id = 100 + exports.names.size(), .exports = exports})
        .Answer("VQE_CheckFileInWhiteList", 0);
  }
  host_.StartWithReputation();

  EXPECT_THAT(system_.ScanTarget(bad_, kEveryEngine, kLookupOnly),
              ElementsAre(Told{5000, 1, 0, ""}));
  EXPECT_THAT(system_.ScanTarget(plain_, kEveryEngine, kLookupOnly),
              ElementsAre(Told{5000, 2, 0, ""}));
  EXPECT_THAT(system_.ScanTarget(host_.Files(L"missing.exe"), kEveryEngine, kLookupOnly),
              ElementsAre(Told{5000, 0, 0, ""}));
  EXPECT_EQ(fileEngine_.CountOf("ZNA_ScanFileEx"), 0u);
}

}  // namespace
}  // namespace vqsm::test
