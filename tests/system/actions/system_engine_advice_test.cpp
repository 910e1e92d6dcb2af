// What the system-scan engine may forbid, what it hears of each outcome, and its own items.

#include "system/actions/actions_fixture.h"
#include "vqsm/system_engine.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Scripts the system engine of a test host and lets it answer while one infected file is scanned.
// A test sets `vetoes_` or `advice_`, runs Scan, and compares the findings with what the engine
// was told. Execute answers the veto and advice questions from those two fields and notes outcomes
// in `heard_`; a second handler describes the spyware item. `heard_` grows over the scans of a
// test, so its expected content covers them in order.
class SystemEngineAdvice : public ActionsTest {
 protected:
  SystemEngineAdvice() {
    system_.On<KMT_ExecuteDynamicMethod_t>(
        "KMT_ExecuteDynamicMethod", [this](uint32_t method, const void* input, void* output) {
          // The bool is turned round: the host gets 0 when Execute handled the call and 1 when it
          // refused.
          return Execute(method, input, static_cast<KmtWordOutput*>(output)) ? 0 : 1;
        });
    system_.On<KMT_TranslateZnaInfToZnaSE_t>(
        "KMT_TranslateZnaInfToZnaSE",
        [](const char* path, const char*, uint32_t, uint32_t, uint32_t, uint32_t, ZnaseItem* item) {
          strcpy(item->type, "spyware");
          strcpy(item->name, "Test.Spy");
          item->objectName = path;
        });
    WriteFiles({{L"a.txt", kInfected}});
  }

  bool Execute(uint32_t method, const void* input, KmtWordOutput* output) {
    if (method == VQSM_KMT_METHOD_VETO) {
      EXPECT_STRCASEEQ(static_cast<const KmtVetoInput*>(input)->path, path_.c_str());
      // Written even when the call fails, so a host that skipped the result check would keep the
      // file where a test expects it deleted.
      output->value = 1;
      return vetoes_;
    }
    if (method == VQSM_KMT_METHOD_ADVISE) {
      EXPECT_STRCASEEQ(static_cast<const KmtAdviseInput*>(input)->path, path_.c_str());
      output->value = advice_;
      return true;
    }
    if (method != VQSM_KMT_METHOD_OUTCOME) return false;
    const auto& outcome = *static_cast<const KmtOutcomeInput*>(input);
    EXPECT_STRCASEEQ(outcome.path, path_.c_str());
    // std::hex comes after the action, so only the flags are in hexadecimal: action 4 with flags
    // 0x41 becomes "Test.Virus 4 41".
    heard_.push_back((testing::Message() << outcome.shortName << ' ' << outcome.action << ' '
                                         << std::hex << outcome.flags)
                         .GetString());
    return true;
  }

  const std::string path_ = ToUtf8(TestHost::Files(L"a.txt"));
  bool vetoes_ = false;  ///< Else the call fails, and what it left in the output does not count.
  uint32_t advice_ = VQSM_KMT_ADVICE_ALLOW;
  std::vector<std::string> heard_;
  ScriptableEngine& system_ = host_.AddEngine({.id = VQSM_ENGINE_ID_SYSTEM,
                                               .kind = VQSM_ENGINE_KIND_SYSTEM,
                                               .exports = EngineExports::SystemScan()});
};

TEST_F(SystemEngineAdvice, AVetoKeepsTheFileAndEachOutcomeIsTold) {
  vetoes_ = true;
  EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_DELETE)), ElementsAre("a.txt: 205"));
  EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_RENAME)), ElementsAre("a.txt: 205"));
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}}));

  vetoes_ = false;
  Scan({}, VQSM_ACTION_REPORT_ONLY);  // Of this it hears nothing.
  Scan({}, VQSM_ACTION_NONE);
  // The file must survive this scan, since the next one still reports it, as 202.
  Scan({}, VQSM_ACTION_DELETE, VQSM_SCAN_QUARANTINE);
  EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_DELETE)), ElementsAre("a.txt: 202"));
  EXPECT_THAT(heard_, ElementsAre("Test.Virus 4 41", "Test.Virus 6 41", "Test.Virus 0 42",
                                  "Test.Virus 4 49", "Test.Virus 4 42"));
}

TEST_F(SystemEngineAdvice, AFailedCleaningStandsWhenNoSecondaryActionMayFollow) {
  // The handler returns true but leaves the file as it is. `vetoes_` stays false, so the 205 does
  // not come from a veto, and the single entry in `heard_`, with action 2, shows that no other
  // action was tried.
  clean_ = [](const ScanCall&) { return true; };
  advice_ = VQSM_KMT_ADVICE_VETO;
  const TaskLog log = Scan({}, VQSM_ACTION_CLEAN);
  ASSERT_THAT(Findings(log), ElementsAre("a.txt: 205"));
  EXPECT_EQ(log.detections[0].details.outcome, 1u);
  EXPECT_EQ(log.detections[0].details.objectWord, 0x10021u);
  EXPECT_EQ(CountsOf(log), (Counts{1, 0, 0, 0, 0}));
  EXPECT_THAT(heard_, ElementsAre("Test.Virus 2 41"));
}

TEST_F(SystemEngineAdvice, DecidesWhichActionTheUserIsOffered) {
  const struct {
    uint32_t advice;
    uint32_t messageFlags;
    uint32_t followUp;
  } cases[] = {{VQSM_KMT_ADVICE_ALLOW, 0, 1024},
               {VQSM_KMT_ADVICE_VETO, 0, 512},
               {VQSM_KMT_ADVICE_VETO, VQSM_MESSAGE_SIDE_ITEM, 0}};
  for (const auto& [advice, messageFlags, followUp] : cases) {
    advice_ = advice;
    messageFlags_ = messageFlags;
    const TaskLog log = Scan({}, VQSM_ACTION_NONE);
    ASSERT_EQ(log.detections.size(), 1u);
    EXPECT_EQ(log.detections[0].details.flags & VQSM_FOLLOW_UP_MASK, followUp);
  }
}

TEST_F(SystemEngineAdvice, ASpywareItemIsDeletedOnlyUnderItsOwnFlag) {
  messageFlags_ = VQSM_MESSAGE_SPYWARE;
  // The delete action alone must spare the item, or the second scan would find no file. With
  // VQSM_SCAN_DELETE_ITEMS the item goes although the action is none, and its flags change from
  // 0x40 to 0x41.
  TaskLog log = Scan({}, VQSM_ACTION_DELETE, VQSM_SCAN_SPYWARE);
  ASSERT_EQ(log.order, "SIEF");
  EXPECT_EQ(log.items[0].flags, 0x40u);
  EXPECT_EQ(log.Totals().flaggedObjects, 1u);
  EXPECT_EQ(CountsOf(log), (Counts{0, 0, 0, 0, 0}));

  log = Scan({}, VQSM_ACTION_NONE, VQSM_SCAN_SPYWARE | VQSM_SCAN_DELETE_ITEMS);
  ASSERT_EQ(log.order, "SIEF");
  EXPECT_EQ(log.items[0].flags, 0x41u);
  EXPECT_EQ(CountsOf(log), (Counts{0, 0, 1, 0, 0}));
  EXPECT_THAT(ReadFiles(), IsEmpty());
}

TEST_F(SystemEngineAdvice, WithArchiveScanningAnItemHasItsOwnResultCodes) {
  archives_ = true;
  messageFlags_ = VQSM_MESSAGE_SPYWARE;
  const uint32_t deleting = VQSM_SCAN_SPYWARE | VQSM_SCAN_DELETE_ITEMS;
  const auto expect = [&](uint32_t flags, const std::string& finding, const Counts& counts) {
    const TaskLog log = Scan({}, VQSM_ACTION_NONE, flags);
    EXPECT_THAT(Findings(log), ElementsAre(finding));
    EXPECT_EQ(log.Totals().flaggedObjects, 1u);
    EXPECT_EQ(CountsOf(log), counts);
  };
  // The deletion has to come last, because the steps before it need the file: 290 without the
  // delete flag, 295 when the veto stops it, 291 when the file goes.
  expect(VQSM_SCAN_SPYWARE, "a.txt: 290", {0, 0, 0, 0, 0});
  vetoes_ = true;
  expect(deleting, "a.txt: 295", {0, 0, 0, 0, 0});
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}}));
  vetoes_ = false;
  expect(deleting, "a.txt: 291", {0, 0, 1, 0, 0});
  EXPECT_THAT(ReadFiles(), IsEmpty());
}

TEST_F(SystemEngineAdvice, AMembersItemIsNotTakenForItsContainersAfterACancel) {
  archives_ = true;
  messageFlags_ = VQSM_MESSAGE_SPYWARE;
  // Execute would fail the test here, as it compares paths with that of a.txt. This handler
  // refuses each method instead, so nothing is vetoed.
  system_.On<KMT_ExecuteDynamicMethod_t>("KMT_ExecuteDynamicMethod",
                                         [](uint32_t, const void*, void*) { return 1; });
  CopyIntoFolder(TestBinaryPath(L"sample_archives\\plain.zip"), TestHost::Files());
  const TaskLog log =
      Scan(L"plain.zip", VQSM_ACTION_NONE, VQSM_SCAN_SPYWARE, [&](const TaskLog& soFar) {
        // Cancels once the member has been reported; the empty `items` then shows that its item
        // was not passed on as the container's.
        if (!soFar.detections.empty()) host_.Cancel(soFar.taskId);
      });
  EXPECT_THAT(Findings(log), ElementsAre(R"(plain.zip\Docs\Sample.txt: 290)"));
  EXPECT_EQ(log.items.size(), 0u);
}

}  // namespace
}  // namespace vqsm::test
