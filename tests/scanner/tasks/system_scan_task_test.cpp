/*
 * Checks what a system scan hands to its engine and what it reports in return. The tests that call
 * Start go through manager_: Run carries the request to the engine, system_ keeps the parameters
 * of the engine's scan calls, and heard_ keeps the items, progress and ends. A handler set with
 * OnScanSystem runs inside the engine's call, so it has to be set after Start has created the
 * engine and before Run. The tests of first-generation engines build their own ZUVEPlugin, and the
 * rest drive a bare task without an engine.
 */
#include <future>

#include "engines/kmt_plugin.h"
#include "host/util/os_info.h"
#include "host/util/text.h"
#include "scanner/tasks/single_entry_task.h"
#include "scanner/tasks/system_task_fixture.h"
#include "scanner/tasks/target_scan_task.h"
#include "support/thread_token.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;
using SystemScan = SystemTaskTest;

TEST(SystemScanMode, FollowsActionTargetAndExtraFlags) {
  // Either 0x1000000 or 0x4000000 in the extra flags lifts a scan without a target from mode 1 to
  // 3. The last row shows that no other bit does: 0xFAFFFFFF is every bit but those two. Target
  // flag 0x1 keeps mode 1 even with action 1 and an extra flag.
  const struct {
    uint32_t action, target, extra, mode;
  } cases[] = {{1, 0x4, 0, 2},         {1, 0x8, 0, 6},       {0, 0, 0x1000000, 3},
               {0, 0x8, 0x4000000, 7}, {1, 0, 0x4000000, 3}, {1, 0x1, 0x1000000, 1},
               {0, 0x4, 0, 1},         {0, 0, 0xFAFFFFFF, 1}};
  for (const auto& each : cases) {
    CCancelTask node;
    CZUVESystemScanTask task;
    task.Init({.action = each.action,
               .params = {.targetFlags = each.target},
               .extraEngineFlags = each.extra},
              node, {});
    EXPECT_EQ(task.GetScanMode(), each.mode) << each.action << ' ' << each.target;
  }
}

TEST_F(SystemScan, TurnsOptionSwitchesIntoEngineFlags) {
  Start();
  // Entry i is what switch i adds; switch 6 adds two bits, 0x2000 and 0x40. No entry shares a bit
  // with the base value 0x1001A20, so each one shows: switch 0 gives 0x1001A21.
  const uint32_t added[] = {0x1, 0x2, 0x4, 0x8, 0x100, 0x10, 0x2040, 0x80, 0x400};
  for (size_t i = 0; i < std::size(added); ++i) {
    manager_.WithPolicy([i](ManagerPolicy& policy) {
      // Clears the switch of the round before, whose flag would otherwise be added to this one's.
      policy.systemScanOptions = {};
      policy.systemScanOptions.switches[i] = true;
    });
    Run(Reporting());
    EXPECT_EQ(system_->systemScans.at(i).params.engineFlags, 0x1001A20 | added[i]);
  }
}

TEST_F(SystemScan, TargetedScanNamesItsTargetAndScansTheFileAfterwards) {
  Start();
  const std::string path = WideToAnsi(TestFolder()) + "\\target.exe";
  WriteTestFile(AnsiToWide(path), "x");
  // Of the extra flags, 0x8000000 joins the request's own 0x10000001 and 0x20 is dropped, which
  // makes the 0x18000001 expected below.
  SystemScanRequest request{
      .action = 1,
      .params = {.targetFlags = 0x4, .engineFlags = 0x10000001, .targetValue = 9},
      .engineValue = 77,
      .extraEngineFlags = 0x8000020};
  // Leaves no terminator in the text. The last character has to give way to one, so the engine
  // sees 63.
  std::ranges::fill(request.params.targetText, 't');
  CopyTruncated(request.params.targetPath, path);
  Run(request);

  const auto& scan = system_->systemScans.at(0);
  EXPECT_EQ(scan.params.size, 124U);
  EXPECT_EQ(scan.params.engineFlags, 0x18000001U);
  EXPECT_EQ(scan.params.targetValue, 9U);
  EXPECT_EQ(scan.params.engineValue, 77U);
  EXPECT_EQ(scan.params.targetText, std::string(63, 't'));
  EXPECT_EQ(scan.path, path);
  // The file scan has flags of its own: all the low 24 bits, with 0x10000000 and 0x4000000 above
  // them.
  EXPECT_EQ(system_->fileScans.at(0).params.engineFlags, 0x14FFFFFFU);
  EXPECT_EQ(system_->fileScans.at(0).path, path);

  // Bit 0x2 wins over 0x4, which is still set, so the count of system scans stays at one.
  request.params.targetFlags = 0x6;  // Only the file.
  Run(request);
  EXPECT_EQ(system_->systemScans.size(), 1U);
  EXPECT_EQ(system_->fileScans.size(), 2U);
}

// Each Run adds one status, in order, to the list checked at the end; a run put in between shifts
// the ones after it.
TEST_F(SystemScan, EndsWithTheStatusOfItsRun) {
  SystemScanRequest refused = Reporting();
  refused.flags = SystemScanRequest::kRefused;
  EXPECT_TRUE(manager_.ScanTask(TaskKind::SystemScan, refused)) << "taken, but no task is built";
  EXPECT_THAT(heard_.ends, testing::IsEmpty());

  SystemScanRequest early = Reporting();
  // This ends with 1 although no engine is loaded yet, while the plain request after it ends with
  // 2.
  early.runOption = 0x2;
  Run(early);
  Run(Reporting());  // No engine.
  // Such an engine can still do the system scan, which ends with 1, but not the file-only scan
  // further down, which ends with 2.
  Start(EngineExports::SystemScan().Without("ZNASE_ScanFile"));
  Run(Reporting());
  Run({});  // Only for first-generation engines: none has run.
  SystemScanRequest fileOnly = Reporting();
  fileOnly.params.targetFlags = 0x2;
  Run(fileOnly);
  SystemScanRequest stranger = Reporting();
  stranger.userToken = GetCurrentThread();  // No token.
  Run(stranger);
  // The engine learns of a cancel from what its progress call returns: false to go on, true to
  // stop. This run ends with 3.
  OnScanSystem([&](const ZnaseContext* context) {
    EXPECT_FALSE(system_->SendProgress(context, "first"));
    manager_.CancelTask(kTaskId);
    EXPECT_TRUE(system_->SendProgress(context, "second"));
  });
  Run(Reporting());
  // Takes the place of the handler above, so nothing is cancelled this time; the engine's 0 makes
  // the run end with 2.
  engine_->Answer("ZNASE_ScanSystem", 0);
  Run(Reporting());

  std::vector<uint32_t> statuses;
  for (const auto& end : heard_.ends) statuses.push_back(static_cast<uint32_t>(end.status));
  EXPECT_THAT(statuses, ElementsAre(1, 2, 1, 2, 2, 2, 3, 2));
  // The three are the first full scan, the cancelled one and the one answered with 0. The other
  // runs end without reaching this export.
  EXPECT_EQ(engine_->CountOf("ZNASE_ScanSystem"), 3U);
}

TEST_F(SystemScan, ReadsNoFieldBeyondAnEventsSize) {
  Start();
  const SystemItem item{.type = "cookie", .name = std::string(32, 'n'), .extraValue = 5};
  OnScanSystem([&](const ZnaseContext* context) {
    // Each size cuts off more of the same record: at 200 the extra value is out of reach, at 198
    // the object name as well, and at 0 even the type. An item is still reported each time, with
    // the unread fields left empty or zero.
    for (const uint32_t size : {0xFFFFFFFFU, 200U, 198U, 0U}) {
      ZnaseItem record = SystemEngine::Record(item, 0);
      record.header.size = size;
      EXPECT_EQ(system_->Send(record.header, context), 1U);
      EXPECT_EQ(record.header.code, size == 0 ? 1U : 100U);
    }
  });
  Run(Reporting());

  EXPECT_THAT(heard_.extraValues, ElementsAre(5, 0, 0, 0));
  EXPECT_EQ(heard_.items[0].detection.flags, 0x1000005U);
  // One character of the 32 is lost to the terminator.
  EXPECT_EQ(heard_.items[0].detection.name, std::string(31, 'n'));
  EXPECT_EQ(heard_.items[1].detection.objectName, item.objectName);
  EXPECT_STREQ(heard_.items[2].detection.objectName, "");
  EXPECT_STREQ(heard_.items[3].detection.type, "");
  EXPECT_TRUE(system_->cleanings.empty());
}

TEST_F(SystemScan, ProgressIsThrottledButAlwaysCountedAndMarksLaterItems) {
  // Long enough that no second progress event falls due by time while the test runs.
  GetSettings().ProgressSendInterval = 3'600'000;
  Start();
  system_->items = {{}};
  OnScanSystem([&](const ZnaseContext* context) {
    system_->SendProgress(context, "first", {.reportedObjects = 4, .deletedObjects = 1});
    system_->SendItems(context);
    system_->SendProgress(context, "held back", {.disinfectedObjects = 1, .failures = 1});
    system_->SendItems(context);
    system_->SendProgress(context, nullptr);
  });
  Run(Reporting());

  ASSERT_EQ(heard_.progress.size(), 2U);
  EXPECT_STREQ(heard_.progress[0].objectName, "first");
  EXPECT_EQ(heard_.progress[0].counters.reportedObjects, 4U);
  // The event without a name gets through despite the interval. Its count of 3 includes the one
  // held back, which the connector never saw.
  EXPECT_EQ(heard_.progress[1].progressCount, 3U);
  EXPECT_EQ(heard_.items.at(0).flags, 0x10U);
  // The marks come from the latest progress event and do not add up: 0x28 lacks the 0x10 of the
  // first item. The event behind them was itself held back.
  EXPECT_EQ(heard_.items.at(1).flags, 0x28U);
  EXPECT_EQ(heard_.ends.at(0).progressCount, 3U);
}

TEST_F(SystemScan, FirstGenerationEngineWorksAsTheProcessWithTheShortBlock) {
  InitOsVersionFlags();
  system_.emplace(engine_.emplace(folder_, L"first.dll", EngineExports::SystemScan()));
  ZUVEPlugin plugin(CreateZuveZnaApiDllWrapProxy(), &CreateSingleEntryTask);
  plugin.AttachManager(manager_);
  ASSERT_TRUE(plugin.LoadDll({5, PluginKind::System, "First", engine_->Path(), folder_}));
  ASSERT_TRUE(plugin.InitializeEngine());
  system_->items = {{.data = "data"}};
  // The engine is called as the process although the task is impersonating. Handling an item must
  // not leave the user's token on the thread either, hence the check on both sides of SendItems.
  engine_->On<ZNASE_ScanSystem_t>("ZNASE_ScanSystem", [&](const ZnaseScanSystemParams* params) {
    EXPECT_EQ(params->size, 88U);
    EXPECT_FALSE(IsImpersonating());
    system_->SendItems(params->context);
    EXPECT_FALSE(IsImpersonating());
  });

  const OwnedHandle token = OwnImpersonationToken();
  SystemScanRequest request = Quarantining();
  request.userToken = token.get();
  {
    // The task keeps a reference to the node, so the node is declared first and destroyed last.
    CCancelTask node;
    CZUVESystemScanTask task;
    task.Init(request, node, {});
    ASSERT_TRUE(task.Impersonate(true));
    EXPECT_TRUE(plugin.RunSystemScan(task));
    // RunSystemScan has to put back the impersonation that it suspended for the engine.
    EXPECT_TRUE(IsImpersonating());
    task.RevertImpersonation();
  }
  EXPECT_FALSE(IsImpersonating());
  EXPECT_EQ(heard_.items.at(0).detection.flags, 0x1000002U);
  plugin.UnloadDll();
}

TEST_F(SystemScan, ATargetScanWithholdsFlagsFromAFirstGenerationEngineAsThePolicySays) {
  system_.emplace(engine_.emplace(folder_, L"first.dll", EngineExports::SystemScan()));
  // Finds an item in whatever file is scanned, so that the task has a current item to look at.
  system_->findInFile = [](const std::string&) { return SystemItem{}; };
  ZUVEPlugin plugin(CreateZuveZnaApiDllWrapProxy(), &CreateSingleEntryTask);
  plugin.AttachManager(manager_);
  ASSERT_TRUE(plugin.LoadDll({5, PluginKind::System, "First", engine_->Path(), folder_}));
  ASSERT_TRUE(plugin.InitializeEngine());

  // With no policy set, 0x2 and 0x4 are both withheld: 0xFFFFFF becomes 0xFFFFF9. Each setting
  // gives back just its own bit, so keeping 0x4 leaves only 0x2 out, 0xFFFFFD.
  const std::pair<SystemEnginePolicy, uint32_t> cases[] = {{{}, 0xFFFFF9},
                                                           {{.keepsEngineFlag4 = true}, 0xFFFFFD},
                                                           {{.keepsEngineFlag2 = true}, 0xFFFFFB}};
  for (const auto& [policy, engineFlags] : cases) {
    CKMTTargetScanTask task(kTaskId, {});
    task.ApplyPolicy({}, nullptr, &policy, nullptr);
    ObjectScanRequest request(L"C:\\a");
    EngineCallbackContext context{.task = &task, .request = &request};
    EXPECT_EQ(plugin.ScanObject(context, request, 0, kNoParent, nullptr), ScanResult::Scanned);
    EXPECT_EQ(system_->fileScans.back().params.engineFlags, engineFlags);
    EXPECT_EQ(system_->fileScans.back().params.action, 0U);
    ASSERT_TRUE(task.IsItemNotRemoved());
    EXPECT_EQ(task.GetCurrentItem()->detection.engineFlags, engineFlags);
  }
  plugin.UnloadDll();
}

TEST_F(SystemScan, PassesActionEventsOnAndHoldsProgressWhileItIsPaused) {
  CCancelTask node;
  CZUVESystemScanTask task;
  task.Init(Reporting(), node, {});
  task.OnItemActionEvent({.actionCode = 60002});
  EXPECT_EQ(heard_.actions.at(0).taskId, kTaskId);
  EXPECT_EQ(heard_.actions.at(0).code, 60002U);

  node.paused = true;
  EXPECT_FALSE(task.OnScanProgress({})) << "the event starts out signalled";
  // The call above used up the signal, so this one blocks and needs a thread of its own. The
  // future waits for that thread when it is destroyed, so the test would hang if Cancel were not
  // reached.
  auto stops = std::async(std::launch::async, [&] { return task.OnScanProgress({}); });
  EXPECT_EQ(stops.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  node.Cancel();
  EXPECT_TRUE(stops.get());
}

TEST_F(SystemScan, OnlyAnImpersonationThatWasOnIsResumed) {
  const OwnedHandle token = OwnImpersonationToken();
  CCancelTask node;
  CZUVESystemScanTask task;
  task.Init({.userToken = token.get()}, node, {});
  // Impersonate(false) succeeds as well but leaves the thread as it was. Resuming after it must
  // not switch the token on.
  for (const bool on : {false, true}) {
    ASSERT_TRUE(task.Impersonate(on));
    task.SuspendImpersonation();
    EXPECT_FALSE(IsImpersonating());
    task.ResumeImpersonation();
    EXPECT_EQ(IsImpersonating(), on);
  }
  // The last round leaves the token on the thread, where later tests would inherit it.
  task.RevertImpersonation();
}

}  // namespace
}  // namespace vqsm::test
