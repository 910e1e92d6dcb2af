// What an on-demand task does with the manager's policy, and tells only its connector.
#include <cstdio>
#include <future>
#include <regex>

#include "host/settings/settings.h"
#include "host/util/os_info.h"
#include "objectio/xio_lib.h"
#include "scanner/pipeline/file_scan_trace.h"
#include "scanner/scanner_manager.h"
#include "scanner/size_estimator.h"
#include "scanner/tasks/worker_task.h"
#include "support/death.h"
#include "support/disk_image.h"
#include "support/host.h"
#include "support/recording_connector.h"
#include "support/test_signal.h"

namespace vqsm::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAre;

constexpr uint32_t kTaskId = 7;

class OnDemand : public testing::Test {
 protected:
  OnDemand() {
    connector_.stopEvent = stop_.Handle();
    InitOsVersionFlags();
    BindOptionalSystemFunctions();
    CopyIntoFolder(DistPath(L"xio4av.dll"), TestHost::BaseFolder());
    GetXioLib().Initialize();
    EXPECT_TRUE(manager_.Initialize());
    const EngineLoadRecord record = engine_.LoadRecord(12);
    EXPECT_TRUE(manager_.LoadEngines({&record, 1}));
  }
  ~OnDemand() override {
    manager_.Uninitialize();
    GetXioLib().Unload();
  }

  static void Make(std::initializer_list<const wchar_t*> names, size_t size = 4) {
    for (const wchar_t* name : names) WriteTestFile(TestHost::Files(name), std::string(size, 'x'));
  }

  OnDemandRequest Request(uint32_t flags = 0, const std::wstring& name = {}) {
    target_ = ToUtf8(TestHost::Files(name));
    return {.taskId = kTaskId,
            .targets = {.value = target_.c_str(), .size = target_.size() + 1},
            .extensionsToExclude = {.value = "LOG", .size = 4},
            .options = {.scanFlags = flags | VQSM_SCAN_UTF8, .scanAllFiles = true}};
  }

  /// Gives the last names of the objects that had an event.
  std::vector<std::string> Run(const OnDemandRequest& request) {
    connector_.events.clear();
    connector_.scanEnds.clear();
    manager_.ScanTask(TaskKind::OnDemand, request);
    std::vector<std::string> names;
    for (const ScanEventBlock& event : connector_.events) {
      names.emplace_back(std::strrchr(event.objectName, '\\') + 1);
    }
    return names;
  }

  static void Exclude(ExclusionList& list, const std::wstring& name, const std::wstring& prefix) {
    CExcludeObject* entry = list.Append(std::make_unique<CExcludeObject>());
    entry->matchText = name;
    entry->prefixText = prefix;
  }

  Signal stop_;
  RecordingConnector connector_;
  ScriptableEngine engine_{TestHost::BaseFolder()};
  CScannerManager manager_{connector_};
  std::string target_;
  CCancelTask node_;
};

TEST_F(OnDemand, ThePolicyExcludesPathsAndExtensionsButNotForADelegatedScan) {
  Make({L"a.txt", L"b.log", L"sub\\skip.me", L"private\\c.txt"});
  EXPECT_EQ(Run(Request()).size(), 4U);
  manager_.WithPolicy([](ManagerPolicy& policy) {
    policy.scan.policy.excludesExtensions = true;
    Exclude(policy.taskExclusions, L"SKIP.ME", TestHost::Files(L"private\\"));
  });
  EXPECT_THAT(Run(Request()), ElementsAre("A.TXT"));
  EXPECT_EQ(Run(Request(VQSM_SCAN_DELEGATED)).size(), 4U);
  manager_.WithPolicy([](auto& policy) { policy.scan.delegated.excludesExtensions = true; });
  EXPECT_THAT(Run(Request(VQSM_SCAN_DELEGATED)), UnorderedElementsAre("A.TXT", "SKIP.ME", "C.TXT"));
}

TEST_F(OnDemand, TheQuarantineFolderIsLeftAlone) {
  Make({L"a", L"held\\b"});
  GetSettings().quarantineTarFolder = TestHost::Files(L"HELD");
  EXPECT_EQ(Run(Request()).size(), 2U);
  GetSettings().QuarantineTarEnabled = 1;
  EXPECT_THAT(Run(Request()), ElementsAre("A"));
}

TEST_F(OnDemand, RunningProgramsCanBeExcluded) {
  std::vector<std::string> seen;
  engine_.OnScan([&](const ScanCall& call) { return !seen.emplace_back(call.name).empty(); });
  const std::string self = EventName(TestBinaryPath(L"scanner_tests.exe"));
  Run(Request(VQSM_SCAN_RUNNING_PROGRAMS));
  EXPECT_THAT(std::exchange(seen, {}), Contains(self));
  manager_.WithPolicy(
      [](auto& policy) { Exclude(policy.folderListExclusions, L"scanner_tests.exe", L"?"); });
  Run(Request(VQSM_SCAN_RUNNING_PROGRAMS));
  EXPECT_THAT(seen, Not(Contains(self)));
}

UINT WINAPI RemovableDrive(const char*) { return DRIVE_REMOVABLE; }

TEST_F(OnDemand, ThePolicyAddsTheBootSectorOfARemovableDriveOnce) {
  Make({L"a"});
  DiskImages disks;
  disks.Add(EventName(TestFolder().substr(0, 2)), std::string(512, 'b'));
  manager_.WithPolicy([](auto& policy) { policy.scan.policy.scansRemovableBootSectors = true; });
  const auto bootSectorsScanned = [&](uint32_t flags) {
    OnDemandRequest request = Request(flags);
    target_ += '\0' + target_;
    request.targets = {.value = target_.data(), .size = target_.size()};
    request.options.targetCount = 2;
    engine_.ForgetCalls();
    manager_.ScanTask(TaskKind::OnDemand, request);
    return engine_.CountOf("ZNA_ScanBootBlock");
  };
  EXPECT_EQ(bootSectorsScanned(0), 0U);
  const ImportPatch patch("GetDriveTypeA", &RemovableDrive);
  EXPECT_EQ(bootSectorsScanned(0), 1U);
  EXPECT_EQ(bootSectorsScanned(VQSM_SCAN_DELEGATED), 0U);
}

TEST_F(OnDemand, RunningProgramsAreActedOnOnlyByUpdatedEngines) {
  manager_.WithPolicy([](ManagerPolicy& policy) {
    policy.scan.policy = {.folderPassAction = ActionCode::Rename, .checksEnginesUpdated = true};
  });
  CPWH_OD_TaskWrap task;
  task.Initialise(Request(), node_);
  manager_.ApplyPolicyOnce(task);
  task.QueueReport({});
  const auto decision = [&](bool systemWide) {
    return task.QueryObjectDecision(LocationClass::LocalFixed, systemWide);
  };
  EXPECT_EQ(decision(false), std::nullopt);

  task.EnterFolderListPass();
  EXPECT_EQ(task.GetDefaultAction(), ActionCode::Rename);
  EXPECT_EQ(decision(false), ActionCode::None);
  GetSettings().IsEnginesUpdated = 1;
  EXPECT_EQ(decision(false), ActionCode::Clean);
  EXPECT_EQ(decision(true), std::nullopt);
}

TEST_F(OnDemand, OnlyASmallOutermostFileThatIsToBeCleanedGoesToQuarantineInstead) {
  const auto goes = [&](ActionCode action, uint64_t size, FileHandleId parent) {
    OnDemandRequest request = Request();
    request.options.defaultAction = action;
    CPWH_OD_TaskWrap task;
    task.Initialise(request, node_);
    ObjectScanRequest object;
    object.objectSize = size;
    object.engineValue = parent;
    EXPECT_FALSE(task.ShouldQuarantineAsSecondaryAction(object));
    task.PostEngineMessage(/*itemScope=*/false, object, nullptr, 0, 0, "Test.Bad");
    return task.ShouldQuarantineAsSecondaryAction(object);
  };
  GetSettings().SecActionQuarantineMaxFileSize = 10;
  EXPECT_FALSE(goes(ActionCode::Clean, 10, kNoParent));
  GetSettings().SecActionQuarantine = 1;
  EXPECT_TRUE(goes(ActionCode::Clean, 10, kNoParent));
  EXPECT_FALSE(goes(ActionCode::Clean, 11, kNoParent));
  EXPECT_FALSE(goes(ActionCode::Clean, 1ULL << 32, kNoParent));
  EXPECT_FALSE(goes(ActionCode::Clean, 10, 1));
  EXPECT_FALSE(goes(ActionCode::Delete, 10, kNoParent));
}

TEST_F(OnDemand, AnObjectThatRunsOutOfTimeIsAFailure) {
  Make({L"slow"});
  manager_.WithPolicy([](auto& policy) { policy.scan.policy.objectTimeLimitMs = 5; });
  engine_.OnScan([&](const ScanCall& call) {
    while (!engine_.CallHost(VQSM_CALLBACK_TIME_CHECK, 0, 0, nullptr, call.contextId)) Sleep(1);
    return false;
  });
  EXPECT_THAT(Run(Request()), ElementsAre("SLOW"));
  EXPECT_EQ(connector_.events.at(0).failures, 1U);
  EXPECT_EQ(connector_.LastEnd().status, FinishStatus::Done);
}

TEST_F(OnDemand, TheEndRecordTellsHowTheRunWent) {
  Make({L"a", L"b"});
  const auto end = [&](const OnDemandRequest& request) {
    Run(request);
    const ODFinishRecord& record = connector_.LastEnd();
    EXPECT_EQ(record.taskId, kTaskId);
    return std::tuple(uint32_t(record.status), record.statistics.reportedObjects,
                      record.resultCode);
  };
  EXPECT_EQ(end(Request()), std::tuple(0, 2, 0));
  EXPECT_EQ(end(Request(VQSM_SCAN_NO_FILES)), std::tuple(0, 0, 0));
  EXPECT_EQ(end({.taskId = kTaskId}), std::tuple(2, 0, 0));
  EXPECT_EQ(end(Request(VQSM_SCAN_LOOKUP_ONLY, L"a")), std::tuple(2, 0, 0x10003))
      << "no engine can look a file up";

  OnDemandRequest several = Request(0, L"a");
  target_ += '\0' + ToUtf8(TestHost::Files(L"b")) + '\0' + '\0' + "unread";
  several.targets = {.value = target_.data(), .size = target_.size()};
  several.options.targetCount = 9;
  EXPECT_EQ(end(several), std::tuple(0, 2, 0));
  several.options.targetKind = TargetKind{5};
  EXPECT_EQ(end(several), std::tuple(0, 0, 0));

  engine_.OnScan([&](const ScanCall&) {
    manager_.CancelTask(kTaskId);
    return true;
  });
  EXPECT_EQ(end(Request(0, L"a")), std::tuple(1, 1, 0));
}

TEST_F(OnDemand, TheOwnFrontEndCanBeRefused) {
  WriteTestFile(TestHost::BaseFolder() + L"\\vqav32.exe", "MZ");
  OnDemandRequest request = Request();
  target_ = EventName(TestHost::BaseFolder() + L"\\vqav32.exe");
  request.targets = {.value = target_.c_str(), .size = target_.size() + 1};
  EXPECT_THAT(Run(request), ElementsAre("VQAV32.EXE"));
  GetSettings().DisableDeepProcessScanningTask = 1;
  EXPECT_THAT(Run(request), IsEmpty());
  EXPECT_EQ(connector_.LastEnd().status, FinishStatus::Failed);
}

TEST_F(OnDemand, ALookupsResultNeedsExactlyOneObject) {
  const struct {
    int objects;
    bool decided;
    bool failed;
    uint32_t code;
  } cases[] = {{1, true, false, 0x10001},
               {1, false, false, 0x10002},
               {1, true, true, 0x10003},
               {0, false, false, 0x10003},
               {2, true, false, 0x10003}};
  // A file of a folder may be scanned, and decided, on a worker.
  for (const bool onWorker : {false, true}) {
    for (const auto& each : cases) {
      CPWH_OD_TaskWrap task;
      task.Initialise(Request(VQSM_SCAN_LOOKUP_ONLY), node_);
      CPWH_OD_SubThread_TaskWrap worker(task);
      IPWH_TaskWrap& scanning = onWorker ? static_cast<IPWH_TaskWrap&>(worker) : task;
      ObjectScanRequest object(L"C:\\a");
      for (int i = 0; i < each.objects; ++i) scanning.ReportObjectResult(connector_, object);
      if (each.decided) scanning.NotifyDecisionMade();
      task.Cancel();
      task.ReportFinished(connector_, each.failed);
      EXPECT_EQ(connector_.LastEnd().resultCode, each.code) << &each - cases << ' ' << onWorker;
      EXPECT_EQ(connector_.LastEnd().status,
                each.failed ? FinishStatus::Failed : FinishStatus::Cancelled);
    }
  }
}

TEST_F(OnDemand, ProgressFollowsTheBytesOnceTheEstimateIsComplete) {
  Make({L"a", L"sub\\b"}, 400);
  Make({L"excluded.log"}, 5000);
  manager_.WithPolicy([](auto& policy) { policy.scan.policy.excludesExtensions = true; });
  CPWH_OD_TaskWrap task;
  task.Initialise(Request(VQSM_SCAN_PROGRESS_BY_SIZE), node_);
  manager_.ApplyPolicyOnce(task);
  const auto progressAt = [&](uint64_t bytes) {
    task.Progress().bytesDone = bytes;
    ObjectScanRequest object(L"C:\\a");
    task.ReportObjectResult(connector_, object);
    return std::pair<int, int>(connector_.events.back().percent,
                               connector_.events.back().hundredths);
  };
  EXPECT_EQ(progressAt(400), std::pair(0, 0));

  const SizeEstimator estimator(task, {TestHost::Files()});
  while (!task.Progress().estimateComplete) Sleep(1);
  EXPECT_EQ(progressAt(400), std::pair(50, 0));
  EXPECT_EQ(progressAt(250), std::pair(31, 25));
  EXPECT_EQ(progressAt(1500), std::pair(100, 0));
}

TEST_F(OnDemand, EveryFileAddsItsSizeWhereverItIsScanned) {
  Make({L"a", L"b", L"sub\\c"}, 100);
  for (const uint32_t inlineOnly : {0, 1}) {
    GetSettings().DisableConcurrentScan = inlineOnly;
    CPWH_OD_TaskWrap task;
    task.Initialise(Request(VQSM_SCAN_PROGRESS_BY_SIZE), node_);
    manager_.RunOnDemandScan(task);
    EXPECT_EQ(task.Progress().bytesDone, 300U);
  }
}

TEST_F(OnDemand, TheStopEventEndsTheWaitForAWorker) {
  WorkerSlots slots(1);
  ASSERT_TRUE(slots.Acquire(manager_.GetStopEvent()));
  auto second =
      std::async(std::launch::async, [&] { return slots.Acquire(manager_.GetStopEvent()); });
  stop_.Set();
  EXPECT_FALSE(second.get());
  slots.Release();
  slots.WaitUntilAllReleased();
}

TEST_F(OnDemand, AWorkersProxyHasNoScratchMemoryToPrepare) {
  CPWH_OD_TaskWrap task;
  CPWH_OD_SubThread_TaskWrap proxy(task);
  EXPECT_CRITICAL_ERROR(proxy.PrepareThreadTempBuffers());
}

TEST_F(OnDemand, TheTraceHasALineBeforeAndAfterEachEngineCall) {
  Make({L"Traced.bin"});
  const std::wstring path = TestFolder() + L"\\trace.txt";
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(path.c_str(), L"wb"),
                                                             &std::fclose);
  g_fileScanTraceFile = file.get();
  for (const bool passes : {false, true}) {
    g_traceEnginePasses = passes;
    g_fileScanTraceOn = !passes;
    Run(Request(0, L"Traced.bin"));
  }
  EXPECT_EQ(ReadTestFile(path), "");

  g_fileScanTraceOn = true;
  Run(Request(0, L"Traced.bin"));
  const std::string start = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\tODS\t)";
  const std::string caller = "\t12\t" + std::to_string(GetCurrentThreadId()) + "\t";
  const std::string name = R"(\t[^\t]+\\Traced\.bin\t\n)";
  const std::regex lines(start + caller + "--" + name + start + "1" + caller + R"(\d+)" + name);
  EXPECT_TRUE(std::regex_match(ReadTestFile(path), lines)) << ReadTestFile(path);
}

UINT WINAPI CdRomDrive(const char*) { return DRIVE_CDROM; }

TEST_F(OnDemand, AFolderOnACdRomIsScannedOnTheTasksOwnThread) {
  Make({L"a", L"sub\\b"});
  std::atomic<int> scannedHere = 0;
  engine_.OnScan([&, here = GetCurrentThreadId()](const ScanCall&) {
    scannedHere += GetCurrentThreadId() == here;
    return true;
  });
  EXPECT_EQ(Run(Request()).size(), 2U);
  EXPECT_EQ(scannedHere, 0);
  const ImportPatch patch("GetDriveTypeA", &CdRomDrive);
  EXPECT_THAT(Run(Request()), ElementsAre("A", "B"));
  EXPECT_EQ(scannedHere, 2);
}

TEST_F(OnDemand, OptionalEnginesGetTheirSettingsAlsoFromAWorker) {
  Make({L"a"});
  ScriptableEngine sandbox(TestHost::BaseFolder(), L"sandbox.dll");
  ScriptableEngine heuristic(TestHost::BaseFolder(), L"heuristic.dll");
  ScriptableEngine tolvex(TestHost::BaseFolder(), L"tolvex.dll");
  std::string heard;
  for (ScriptableEngine* engine : {&sandbox, &heuristic, &tolvex}) {
    engine->OnScan([&](const ScanCall& call) {
      heard += std::string(call.extraSettings ? call.extraSettings : "none").substr(0, 16) + '|';
      return true;
    });
  }
  const EngineLoadRecord records[] = {sandbox.LoadRecord(70001, VQSM_ENGINE_KIND_SANDBOX),
                                      heuristic.LoadRecord(13, VQSM_ENGINE_KIND_HEURISTIC),
                                      tolvex.LoadRecord(10040)};
  manager_.LoadEngines(records);
  Run(Request());
  EXPECT_EQ(std::exchange(heard, {}), R"({"scan_archives"|)");
  GetSettings().EnableAdvancedHeuristic = 1;
  Run(Request(VQSM_SCAN_SANDBOX));
  EXPECT_EQ(heard, R"(/heur|none|{"scan_archives"|)");
  for (const EngineLoadRecord& record : records) manager_.FindPlugin(record.engineId)->UnloadDll();
}

TEST_F(OnDemand, OnlyASandboxEnginesRequestBecomesATaskMessage) {
  Make({L"a"});
  ScriptableEngine sandbox(TestHost::BaseFolder(), L"sandbox.dll");
  for (ScriptableEngine* engine : {&engine_, &sandbox}) {
    engine->OnScan([engine, &sandbox](const ScanCall& call) {
      const char* text = engine == &sandbox ? "from the sandbox" : "from a file engine";
      EXPECT_EQ(engine->CallHost(VQSM_CALLBACK_TASK_REQUEST, 1, 2, text, call.contextId), 1U);
      return true;
    });
  }
  const EngineLoadRecord record = sandbox.LoadRecord(70001, VQSM_ENGINE_KIND_SANDBOX);
  manager_.LoadEngines({&record, 1});
  Run(Request(VQSM_SCAN_SANDBOX, L"a"));
  EXPECT_THAT(std::exchange(connector_.taskMessages, {}),
              ElementsAre(RecordingConnector::TaskMessage{
                  kTaskId, 0, std::wstring(L"from the sandbox") + L'\0'}));
  EXPECT_THAT(Run(Request(VQSM_SCAN_SANDBOX)), ElementsAre("A"));
  EXPECT_THAT(connector_.taskMessages, IsEmpty()) << "a worker keeps requests to itself";
  manager_.FindPlugin(record.engineId)->UnloadDll();
}

TEST_F(OnDemand, ADelegatedScanThatOutlastsItsLimitCancelsItself) {
  manager_.WithPolicy([](auto& policy) { policy.scan.delegated.timeLimitMs = 1; });
  CPWH_OD_TaskWrap task;
  task.Initialise(Request(VQSM_SCAN_DELEGATED), node_);
  manager_.ApplyPolicyOnce(task);
  CPWH_OD_SubThread_TaskWrap worker(task);
  EXPECT_FALSE(worker.IsObjectTimeExceeded());
  worker.StartObjectTimer();
  while (!worker.IsObjectTimeExceeded()) Sleep(1);
  EXPECT_TRUE(task.IsCancelled());
  EXPECT_TRUE(task.IsScanIncomplete());
  EXPECT_TRUE(task.HasEngineError());
}

}  // namespace
}  // namespace vqsm::test
