/*
 * Covers removals that the system engine carries out on behalf of another task. Detections are
 * posted to an owning task as engine messages, the system engine translates the front one into an
 * item, and a single entry task then cleans it, or the connector is handed the item instead.
 * Results go back into the request, the outcome and the owner's statistics, not to the connector
 * as a scan of its own. Many tests therefore check both what the owner received and what heard_
 * did not.
 */
#include "engines/kmt_plugin.h"
#include "host/util/sys_inf_locker.h"
#include "scanner/tasks/single_entry_task.h"
#include "scanner/tasks/system_task_fixture.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;

/// It has no cancel node.
struct OwningTask : CPWH_TaskWrap {
  TaskType GetTaskType() const override { return TaskType::OnDemand; }
  uint32_t GetTaskId() const override { return 2; }
  bool ReportObjectResult(CPWHConnector&, ObjectScanRequest&) override { return true; }
  // Lets a test choose whether the owner wants riskware.
  bool HasScanFlag80000000() const override { return riskware; }
  uint32_t TaskHookM() const override { return 0x6; }
  // Keeps each merged amount separately, so a test can tell growth from running totals.
  void MergeStatistics(const TaskStatistics& more) override {
    merged.push_back(more.reportedObjects);
  }
  using CPWH_TaskWrap::AreStatisticsSuppressed;

  bool riskware = false;
  std::vector<uint32_t> merged;
};

class OwnedTask : public SystemTaskTest {
 protected:
  void SetUp() override { Start(); }

  // Queues a detection as an engine would, with the name enclosed in \x01 marks.
  void Detect(uint32_t flags = 0) {
    owner_.PostEngineMessage(false, request_, nullptr, 0, flags, "\x01Test.Bad\x01");
  }
  // Starts from a fresh outcome, so nothing left by an earlier removal can satisfy a check.
  bool Remove(ActionCode action) {
    outcome_ = {.action = action};
    return manager_.RemoveThroughSystemEngine(owner_, request_, action, false, outcome_);
  }

  OwningTask owner_;
  ObjectScanRequest request_{L"C:\\bad.exe"};
  // Points at the owner and the request, which have to be declared before it.
  EngineCallbackContext context_{.task = &owner_, .request = &request_};
  ActionOutcome outcome_;
};

TEST_F(OwnedTask, AFindingInOneFileBecomesTheCurrentItemAndIsNotRemoved) {
  // The finding has an empty name, and its object name is the scanned path.
  system_->findInFile = [](const std::string& path) {
    return SystemItem{.type = "cookie", .name = "", .family = "a", .objectName = path};
  };
  KmtPlugin& plugin = *manager_.SystemScanPlugin();
  ASSERT_EQ(plugin.ScanObject(context_, request_, 0, kNoParent, nullptr), ScanResult::Scanned);
  EXPECT_EQ(system_->fileScans.at(0).params.engineFlags, 0x1FFFFFFU);
  EXPECT_TRUE(system_->cleanings.empty());
  // Scanning a file only records the finding. Removal is a later, separate step, hence no cleaning
  // above.
  ASSERT_TRUE(owner_.IsItemNotRemoved());
  EXPECT_EQ(owner_.GetCurrentItem()->detection.flags, 0x5U);
  EXPECT_EQ(owner_.GetCurrentItem()->detection.itemFlags, 0x20000U);

  DetectionNotice notice;
  bool cookie = false;
  owner_.ReportCurrentItem(notice, cookie);
  EXPECT_TRUE(cookie);
  EXPECT_EQ(notice.carriesItem, 1U);
  EXPECT_STREQ(notice.itemDescription, "C:\\bad.exe");
  // Octal escapes are needed here: after \x01 the letter a would be read as another hex digit.
  EXPECT_EQ(owner_.FrontReport().text, "\001a\001");
  EXPECT_EQ(owner_.FrontReport().plugin, &plugin);

  // Only the exact value 0x80000000 adds bit 0x1. The neighbour 0x80000001 shows that testing the
  // top bit would not be enough.
  for (const uint32_t existence : {0x80000000, 0x80000001, 0U}) {
    owner_.SetAuxValue(existence);
    ReportItemAsSystemScanItem(heard_, *owner_.GetCurrentItem(), owner_);
    EXPECT_EQ(heard_.items.back().flags, existence == 0x80000000 ? 0x41U : 0x40U);
  }
}

TEST_F(OwnedTask, AFirstGenerationScanWithholdsFlagsAndStopsAtTheDeadline) {
  CZUVESingleEntryTask task(
      {owner_, *manager_.SystemScanPlugin(), SingleEntryMode::FirstGeneration, false, &context_});
  ZnaseScanFileParams params{};
  task.FillFileScanParams(params, false);
  EXPECT_EQ(params.action, 0U);
  // Next to the 0x1FFFFFF that the file scan above passes, the bits 0x1000000, 0x4 and 0x2 are
  // missing.
  EXPECT_EQ(params.engineFlags, 0xFFFFF9U);

  // No deadline is set yet, so progress lets the engine go on. Once it has passed, the same call
  // answers true to stop the engine and marks the owner's scan as incomplete.
  EXPECT_FALSE(task.OnScanProgress({}));
  EXPECT_FALSE(owner_.IsScanIncomplete());
  context_.deadline = Deadline::After(1);
  while (!context_.deadline.HasPassed()) Sleep(1);
  EXPECT_TRUE(task.OnScanProgress({}));
  EXPECT_TRUE(owner_.IsScanIncomplete());
}

TEST_F(OwnedTask, WhatTheEngineDoesToAFindingInOneFileReachesTheOwner) {
  CZUVESingleEntryTask task(
      {owner_, *manager_.SystemScanPlugin(), SingleEntryMode::SecondGeneration, true, &context_});
  // The found item has to come first, because its value becomes the target of the removal
  // parameters filled in below.
  task.OnItemFound({.value = 9});
  ZnaseScanFileParams params{};
  task.FillFileScanParams(params, true);
  EXPECT_EQ(params.targetValue, 9U);
  for (const bool removed : {false, true}) {
    // A removed item is no longer actionable, while one that stayed remains actionable and is
    // marked as failed.
    task.OnItemRemoved(removed);
    EXPECT_EQ(owner_.IsItemActionable(), !removed);
    EXPECT_EQ(owner_.GetCurrentItem()->removalFailed, !removed);
  }
  task.OnItemActionEvent({});
  EXPECT_TRUE(owner_.IsScanIncomplete());
}

TEST_F(OwnedTask, ASystemWideInfectionThatIsToGoIsLeftToTheConnectorWhenTheSettingSaysSo) {
  // Always decides on deletion, so the action step reaches the removal without asking anyone.
  struct DeletingTask : OwningTask {
    std::optional<ActionCode> QueryObjectDecision(LocationClass, bool) override {
      return ActionCode::Delete;
    }
  } task;
  GetSettings().SystemScanMalware = 0x20;
  system_->systemWideName = "Wide";
  task.EnterFolderListPass();
  task.PostEngineMessage(false, request_, nullptr, 0, 0, "Test.Bad");
  request_.detected = true;
  // The context still points at owner_ and has to follow the task that holds the detection.
  context_.task = &task;
  manager_.ProcessObjectActions({context_, request_, nullptr, kNoParent});
  EXPECT_EQ(heard_.singleEntries.size(), 1U);
  // The connector gets the entry in place of a removal, so the engine must not have scanned the
  // system.
  EXPECT_TRUE(system_->systemScans.empty());
  EXPECT_EQ(request_.report.details.resultCode, 206U);
}

TEST_F(OwnedTask, AnEngineMessageIsTranslatedAndRiskwareOnlyWhenWanted) {
  CPluginDllWrap* plugin = nullptr;
  // With nothing posted there is no front report to process.
  EXPECT_FALSE(owner_.ProcessFrontReport(request_, plugin));
  Detect(VQSM_MESSAGE_SPYWARE);
  system_->translation = std::nullopt;
  EXPECT_FALSE(owner_.ProcessFrontReport(request_, plugin));
  system_->translation = {.type = "riskware"};
  // The same posted report is tried again after each refusal, so refusing it must leave it in the
  // queue. Riskware is refused while the owner does not want it.
  EXPECT_FALSE(owner_.ProcessFrontReport(request_, plugin));
  EXPECT_FALSE(owner_.HasCurrentItem());

  owner_.riskware = request_.utf8Name = true;
  GetSettings().SystemScanMalware = 1;
  ASSERT_TRUE(owner_.ProcessFrontReport(request_, plugin));
  EXPECT_EQ(owner_.GetCurrentItem()->detection.engineFlags, 0x46FFFFFFU);
  EXPECT_EQ(owner_.GetCurrentItem()->detection.flags, 0x4600000EU);
}

TEST_F(OwnedTask, ACleaningRemovalQuarantinesAndPassesOnTheGrowthOfTheCounters) {
  Detect();
  // One family name of 64 characters shows the limit: the engine is given 62 of them.
  system_->translation = {.family = std::string(64, 'f')};
  system_->items = {{.data = "data"}};
  engine_->On<ZNASE_ScanSystem_t>("ZNASE_ScanSystem", [&](const ZnaseScanSystemParams* params) {
    EXPECT_EQ(params->engineFlags, 0xDFFFFFDU);
    EXPECT_EQ(params->targetText, std::string(62, 'f'));
    EXPECT_STREQ(params->targetPath, "C:\\bad.exe");
    // The engine's counters are running totals. Going from 3 to 10 must reach the owner as 3 and
    // then 7, or objects would be counted twice.
    system_->SendProgress(params->context, "a", {.reportedObjects = 3});
    system_->SendProgress(params->context, "b", {.reportedObjects = 10, .disinfectedObjects = 1});
    ZnaseItem action{.header = {sizeof(action), 3}, .actionCode = 60002};
    system_->Send(action.header, params->context);
    system_->SendItems(params->context);
  });

  EXPECT_TRUE(Remove(ActionCode::Clean));
  // The engine counted a disinfected object, so the outcome stays Clean. With none, a cleaning
  // removal counts as a deletion.
  EXPECT_EQ(outcome_.action, ActionCode::Clean);
  EXPECT_NE(outcome_.itemResult, 0U);
  EXPECT_EQ(request_.actionResult, ActionResult::Succeeded);
  EXPECT_TRUE(request_.rebootNeeded);
  EXPECT_THAT(owner_.merged, ElementsAre(3, 7));
  EXPECT_TRUE(owner_.AreStatisticsSuppressed());
  // The inner scan belongs to the owner, so the connector hears neither its items nor its end.
  EXPECT_TRUE(heard_.items.empty() && heard_.ends.empty());
}

TEST_F(OwnedTask, ARemovalFailsWhenAnyItemStays) {
  Detect();
  // The second item can be removed, but one that stays is enough to fail the whole removal.
  system_->items = {{.removable = false}, {}};
  EXPECT_FALSE(Remove(ActionCode::Clean));
  EXPECT_EQ(request_.actionResult, ActionResult::Failed);
  EXPECT_EQ(outcome_.action, ActionCode::Clean);

  system_->translation = std::nullopt;
  EXPECT_FALSE(Remove(ActionCode::Delete));
  // The one scan is from the cleaning above. Without a translation there is no target, so the
  // deletion fails before the engine is called.
  EXPECT_EQ(system_->systemScans.size(), 1U);
}

TEST_F(OwnedTask, ASystemWideDetectionIsLeftToTheConnector) {
  // Without a posted detection there is no report to build an entry from.
  EXPECT_FALSE(manager_.RunSingleEntryFromReport(owner_, request_, ActionCode::Clean, outcome_));
  Detect();
  system_->items = {{.data = "data"}};
  EXPECT_TRUE(manager_.RunSingleEntryFromReport(owner_, request_, ActionCode::Clean, outcome_));
  EXPECT_TRUE(system_->systemScans.empty());
  const SingleEntryResultRecord& entry = heard_.singleEntries.at(0);
  // The requested action decides the status: 3 for cleaning, and 1 for the deletion below.
  EXPECT_EQ(entry.status, 3U);
  EXPECT_EQ(entry.item.flags, 13U);
  EXPECT_EQ(entry.item.engineFlags, 0x5FFFFFFU);
  EXPECT_STREQ(entry.item.family, "Spy.Family");
  EXPECT_STREQ(entry.item.objectName, "C:\\bad.exe");

  EXPECT_TRUE(manager_.RunSingleEntryFromReport(owner_, request_, ActionCode::Delete, outcome_));
  EXPECT_EQ(heard_.singleEntries.at(1).status, 1U);
  system_->translation = std::nullopt;
  EXPECT_FALSE(manager_.RunSingleEntryFromReport(owner_, request_, ActionCode::Delete, outcome_));
}

TEST_F(OwnedTask, ALockedTargetIsRemovedInPlaceOfItsScanOnce) {
  // The folder does not exist, so the detection below cannot come from scanning a file there. The
  // size given with it includes the terminator.
  static constexpr char kTarget[] = "C:\\no such folder\\bad.exe";
  const OnDemandRequest request{
      .taskId = kTaskId,
      .targets = {.value = kTarget, .size = sizeof(kTarget)},
      .options = {.scanFlags = VQSM_SCAN_REMOVE_FIRST, .defaultAction = ActionCode::Clean}};
  // Recorded before either scan. The first one acts on the lock and uses it up, which leaves the
  // second with an end but no removal.
  GetSysInfLocker().Lock(kTarget, {.text = "\x01Test.Bad\x01"}, 0);
  system_->items = {{.data = "data"}};
  manager_.ScanTask(TaskKind::OnDemand, request);
  manager_.ScanTask(TaskKind::OnDemand, request);

  EXPECT_EQ(system_->systemScans.size(), 1U);
  EXPECT_EQ(heard_.scanEnds.size(), 2U);
  ASSERT_EQ(heard_.detections.size(), 1U);
  const DetectionDetails& details = heard_.detections[0].details;
  // The \x01 marks around the locked name are gone in the report.
  EXPECT_STREQ(details.shortName, "Test.Bad");
  EXPECT_EQ(details.resultCode, 202U);  // The engine disinfected nothing, so it has deleted.
  EXPECT_EQ(details.flags & 0x1E000, 0x16000U);
  EXPECT_NE(details.itemResult, 0U);
}

}  // namespace
}  // namespace vqsm::test
