// The exports' refusals, and the order and form of the host's callbacks.
#include <cstring>
#include <future>

#include "support/child_process.h"
#include "support/death.h"
#include "support/host.h"
#include "support/minifilter_control.h"
#include "support/test_signal.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class Exports : public testing::Test {
 protected:
  Exports() {
    WriteTestFile(file_, "bad");
    DetectContent(engine_, "bad", "Test.Bad");
  }

  TaskLog ScanFile() const { return host_.Scan({.target = file_}); }

  void ExpectTasksAndEnginesRefused() const {
    EXPECT_FALSE(host_.LoadEngines());
    const TaskLog log = ScanFile();
    EXPECT_FALSE(log.accepted);
    EXPECT_EQ(log.order, "");
    EXPECT_EQ(api_.CancelTask(2, 0), 0);
    EXPECT_EQ(api_.Uninitialize(0), 0);
  }

  void ExpectCrash(const std::wstring& target) const {
    const std::wstring program =
        CopyIntoFolder(TestBinaryPath(L"engine_fault_host.exe"), TestFolder() + L"\\host");
    const ChildResult result = RunProgram(
        program, {DistPath(L"VQSM32S.dll"), engine_.Path(), TestHost::BaseFolder(), target});
    EXPECT_EQ(result.exitCode, 2U);
    EXPECT_TRUE(ReadTestFile(program + L".dmp").starts_with("MDMP"));
  }

  TestHost host_;
  const TestHost::Exports& api_ = host_.Api();
  ScriptableEngine& engine_ = host_.AddEngine();
  const std::wstring file_ = TestHost::Files(L"Sample.bin");
};

TEST_F(Exports, WorkOnlyBetweenTheOneInitializationAndItsEnd) {
  ExpectTasksAndEnginesRefused();
  EXPECT_EQ(api_.Initialize(nullptr, 0), 0);
  EXPECT_EQ(api_.Initialize2(nullptr, 0), 0);

  EXPECT_EQ(api_.Initialize(&host_.Callbacks(), 0), 1);
  EXPECT_EQ(api_.Initialize(&host_.Callbacks(), 0), 0);
  EXPECT_EQ(api_.LoadEngines(nullptr, 1, 0), 0);
  EXPECT_EQ(api_.LoadEngines(nullptr, 0, 0), 1);
  EXPECT_EQ(api_.CancelTask(12345, 0), 1);
  EXPECT_EQ(api_.Uninitialize(0), 1);

  EXPECT_EQ(api_.Initialize(&host_.Callbacks(), 0), 0);
  EXPECT_EQ(api_.Initialize2(&host_.Callbacks(), 0), 0);
  ExpectTasksAndEnginesRefused();
  EXPECT_THAT(engine_.Calls(), IsEmpty());
}

TEST_F(Exports, SettingsAreTakenByTheirExactNameAtAnyTime) {
  const auto expectSettingsWork = [&] {
    EXPECT_EQ(api_.SetNumericSetting("MaxScanTime", 500, 0), 1);
    EXPECT_EQ(api_.SetNumericSetting("EngHostUpdatePortwardenSettings", 5, 0), 1);
    for (const char* name : {"maxscantime", "MaxScanTime ", "", "enghostupdateportwardensettings",
                             static_cast<const char*>(nullptr)}) {
      EXPECT_EQ(api_.SetNumericSetting(name, 1, 0), 0) << (name ? name : "null");
    }
  };
  expectSettingsWork();
  host_.Start();
  expectSettingsWork();
  api_.Uninitialize(0);
  expectSettingsWork();
}

TEST_F(Exports, ARefusedTaskGetsNeitherAnIdNorACallback) {
  host_.Start();
  const std::string target = ToUtf8(file_);
  void (*const faults[])(EngHostOnDemandTask&) = {
      [](auto& task) { task.type = 2; },
      [](auto& task) { task.mustBeOne[0] = 2; },
      [](auto& task) { task.mustBeOne[1] = 0; },
      [](auto& task) { task.variant = 0x1; },
      [](auto& task) { task.extensionsToScan = nullptr; },
      [](auto& task) { task.extensionsToExclude = nullptr; },
  };
  for (const auto& spoil : faults) {
    EngHostTaskRecord record = OnDemandRecord({}, target);
    spoil(record.onDemand);
    const TaskLog log = host_.Run(record);
    EXPECT_FALSE(log.accepted) << &spoil - faults;
    EXPECT_EQ(log.order, "");
  }
  EXPECT_EQ(api_.ScanTask(nullptr, nullptr, 0), 0);

  EngHostTaskRecord record = OnDemandRecord({}, target);
  record.onDemand.variant = 0xFE;
  EXPECT_EQ(host_.Run(record).taskId, 2U);
  EXPECT_EQ(host_.Run(record).taskId, 3U);
}

TEST_F(Exports, ADetectionReachesTheHostBetweenStartAndEnd) {
  host_.Start();
  const TaskLog log = ScanFile();
  EXPECT_TRUE(log.accepted);
  ASSERT_EQ(log.order, "SREF");
  EXPECT_THAT(log.replyValues, ElementsAre(0));

  const DetectionReport& report = log.detections[0];
  EXPECT_EQ(report.taskId, log.taskId);
  EXPECT_EQ(report.engineId, 1U);
  EXPECT_STREQ(report.engineName, "Engine1");
  EXPECT_EQ(report.objectName, ToUtf8(file_));
  EXPECT_STREQ(report.details.shortName, "Test.Bad");
  EXPECT_EQ(report.details.outcome, 1U);
  EXPECT_EQ(ReadTestFile(file_), "bad");

  const uint32_t words[17] = {0, 1, 572, 256, log.taskId, 0, /*a file*/ 1, /*reported*/ 1, 1};
  EXPECT_EQ(std::memcmp(&log.events[0], words, sizeof(words)), 0);
  EXPECT_EQ(log.events[0].objectName, EventName(file_));
}

TEST_F(Exports, AFirstVersionTableNeverGetsTheExtendedReport) {
  ASSERT_EQ(api_.Initialize(&host_.Callbacks(), 0), 1);
  EXPECT_EQ(api_.Initialize2(&host_.Callbacks(), 0), 0);
  ASSERT_TRUE(host_.LoadEngines());
  const TaskLog log = ScanFile();
  EXPECT_EQ(log.order, "SREF");
  EXPECT_THAT(log.replyValues, IsEmpty());
}

TEST_F(Exports, NullCallbacksAreSkipped) {
  host_.Callbacks().OnTaskReportEx = nullptr;
  host_.Start();
  const TaskLog log = ScanFile();
  EXPECT_EQ(log.order, "SREF");
  EXPECT_THAT(log.replyValues, IsEmpty());

  host_.Callbacks() = {};
  const TaskLog silent = ScanFile();
  EXPECT_TRUE(silent.accepted);
  EXPECT_EQ(silent.order, "");
  EXPECT_EQ(engine_.CountOf("ZNA_ScanFileEx"), 2U);
}

TEST_F(Exports, TheTargetListEndsAtItsStatedSize) {
  host_.Start();
  const std::string target = ToUtf8(file_) + ".and.more";
  EngHostTaskRecord record = OnDemandRecord({}, target);
  record.onDemand.targetsSize = ToUtf8(file_).size();
  EXPECT_THAT(host_.Run(record).EventNames(), ElementsAre(EventName(file_)));

  record.onDemand.targetsSize = 0;
  EXPECT_EQ(host_.Run(record).order, "SF");
  record.onDemand.targetsSize = 10;
  record.onDemand.targets = nullptr;
  EXPECT_EQ(host_.Run(record).order, "SF");
}

TEST_F(Exports, ATaskThatOutlastsTheShutDownEndsUnharmedAndUnheard) {
  const Signal scanning;
  const Signal shutDown;
  engine_.OnScan([&](const ScanCall& call) {
    scanning.Set();
    EXPECT_TRUE(shutDown.Wait());
    EXPECT_EQ(engine_.ReadObject(call), "bad");
    return engine_.Detect(call.contextId, "Test.Late") != 0;
  });
  const ScriptableEngine& idle = host_.AddEngine({.id = 2});
  host_.Start();
  auto task = std::async(std::launch::async, [&] { return ScanFile(); });
  ASSERT_TRUE(scanning.Wait());

  EXPECT_EQ(api_.Uninitialize(0), 1);
  EXPECT_TRUE(engine_.IsLoaded());
  EXPECT_EQ(engine_.CountOf("ZNA_Uninitialize"), 0U);
  EXPECT_FALSE(idle.IsLoaded());
  shutDown.Set();
  EXPECT_EQ(task.get().order, "S");
  EXPECT_EQ(api_.Initialize(&host_.Callbacks(), 0), 0);
}

TEST_F(Exports, AnEnginesKillMessageEndsTheProcess) {
  engine_.OnScan([&](const ScanCall& call) {
    return engine_.CallHost(VQSM_CALLBACK_KILL, 0, 0, "/KillScanThread:id=0x1,data=0x0",
                            call.contextId) != 0;
  });
  host_.Start();
  EXPECT_EXIT_CODE(ScanFile(), 0);
}

TEST_F(Exports, AnEnginesFaultOnTheHostsThreadLeavesADumpAndExitCode2) { ExpectCrash(file_); }

TEST_F(Exports, AnEnginesFaultOnAWorkerLeavesADumpAndExitCode2) { ExpectCrash(TestHost::Files()); }

TEST(MinifilterSettingSerial, InstallsAndRemovesTheDriverOfTheBaseFolder) {
  const CleanMinifilterService clean;
  TestHost host;
  host.AddEngine();
  const std::wstring driver = CopyIntoFolder(TestBinaryPath(L"vqpw.sys"), TestHost::BaseFolder());
  host.Set("EnableStandalonePortwarden", 1);
  host.Set(VQSM_SETTING_UPDATE_MINIFILTER, 0);
  EXPECT_EQ(MinifilterServiceState(), std::nullopt) << "there is no base folder yet";

  host.Start();
  EXPECT_EQ(MinifilterServiceState(), std::nullopt);
  host.Set(VQSM_SETTING_UPDATE_MINIFILTER, 0);
  EXPECT_EQ(MinifilterServiceState(), SERVICE_RUNNING);
  EXPECT_EQ(ReadMinifilterRegistry(), ExpectedMinifilterRegistry(driver));

  host.Set("EnableStandalonePortwarden", 0);
  host.Set("UnistallStandalonePortwarden", 1);
  host.Set(VQSM_SETTING_UPDATE_MINIFILTER, 0);
  EXPECT_EQ(MinifilterServiceState(), std::nullopt);
  EXPECT_EQ(ReadMinifilterRegistry(), RegistryValues());
}

}  // namespace
}  // namespace vqsm::test
