/*
 * Runs HIPS scan requests through a manager that holds a file engine and a sandbox engine. The
 * fixture writes a file whose content the file engine detects, and each run returns a string of
 * letters giving the order in which the connector was told things. Tests change the shared request
 * between runs to select a process, an engine or an option. Detections, messages and ends gather
 * in the connector, so a later run's detection has a higher index.
 */
#include "scanner/tasks/hips_task.h"

#include <gmock/gmock.h>

#include "activitylog/file_activity_log.h"
#include "host/settings/settings.h"
#include "host/util/os_info.h"
#include "host/util/text.h"
#include "scanner/scanner_manager.h"
#include "support/host.h"
#include "support/memory_scan.h"
#include "support/recording_connector.h"
#include "support/thread_token.h"

namespace vqsm {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint32_t kTaskId = 77;

class HipsTask : public testing::Test {
 protected:
  // The file's text contains "bad", which is what the file engine is set to detect. The sandbox
  // gets id 70001, which a request must name to reach it.
  HipsTask() {
    InitOsVersionFlags();
    test::WriteTestFile(path_, "a bad file");
    test::DetectContent(engine_, "bad", "Test.Bad");
    const EngineLoadRecord records[] = {engine_.LoadRecord(5),
                                        sandbox_.LoadRecord(70001, VQSM_ENGINE_KIND_SANDBOX)};
    EXPECT_TRUE(manager_.Initialize() && manager_.LoadEngines(records));
  }
  ~HipsTask() override { manager_.Uninitialize(); }

  /// The letters of what the connector was told.
  std::string Run(const HipsTaskRequest& request) {
    // ScanTask answers true even for a request that is refused, so a refusal shows only as an
    // empty string. Taking the letters out leaves the next run to start from nothing.
    EXPECT_TRUE(manager_.ScanTask(TaskKind::Hips, request));
    return std::exchange(connector_.order, {});
  }

  const std::wstring path_ = test::TestFolder() + L"\\program.exe";
  // The request keeps a bare pointer into path_, which is why path_ is declared before it.
  HipsTaskRequest request_{
      .taskId = kTaskId, .hasPath = true, .path = path_.c_str(), .pathPresent = true};
  test::ScriptableEngine engine_{test::TestFolder()};
  test::ScriptableEngine sandbox_{test::TestFolder(), L"sandbox.dll"};
  test::RecordingConnector connector_;
  CScannerManager manager_{connector_};
};

TEST_F(HipsTask, PassesOnMessagesAndTheDetectionButSendsNoScanEvent) {
  // The test's own process serves as the requesting one, so there is a live process for the scan
  // to impersonate.
  request_.processId = GetCurrentProcessId();
  bool impersonated = false;
  engine_.OnScan([&](const test::ScanCall& call) {
    // Has to be looked up inside the engine call, since that is where the impersonation matters;
    // the result is checked after the run.
    impersonated = test::IsImpersonating();
    return engine_.CallHost(VQSM_CALLBACK_MESSAGE, 0, 0, std::string(200, 'x').c_str(),
                            call.contextId) != 0;
  });
  ASSERT_EQ(Run(request_), "HRF");

  EXPECT_TRUE(impersonated);
  const HipsEventRecord& message = connector_.messages[0];
  EXPECT_EQ(message.engineId, 5u);
  EXPECT_EQ(message.taskId, kTaskId);
  // The engine sent 200 characters, and the record keeps the first 128.
  EXPECT_EQ(message.message, std::string(128, 'x'));
  EXPECT_EQ(message.objectName, test::EventName(path_));
  const DetectionReport& report = connector_.detections[0];
  EXPECT_EQ(report.taskId, kTaskId);
  // The detection carries the requesting process's id in this field.
  EXPECT_EQ(report.extraEngineFlags, GetCurrentProcessId());
  EXPECT_EQ(report.details.resultCode, 200u);
  EXPECT_EQ(connector_.LastEnd().status, FinishStatus::Done);
  EXPECT_TRUE(test::PathExists(path_));
}

TEST_F(HipsTask, EndsTheProcessOfAnInfectedFileOnlyWhenAskedTo) {
  const test::MarkerProcess child("Marker");
  // The handle is opened before any scan, so the process object can still be waited on after the
  // process has ended and its id has become free.
  const HandleHolder process(OpenProcess(SYNCHRONIZE, FALSE, child.Id()));
  request_.processId = child.Id();
  ASSERT_EQ(Run(request_), "HRF");
  // A wait of zero length only polls: a timeout means the process survived the detection.
  EXPECT_EQ(WaitForSingleObject(process.Get(), 0), DWORD{WAIT_TIMEOUT});

  request_.options = 0x1;
  ASSERT_EQ(Run(request_), "HRF");
  // Termination finishes asynchronously, so the test waits for it instead of polling.
  EXPECT_EQ(WaitForSingleObject(process.Get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(connector_.detections[1].details.flags & VQSM_DETECTION_REBOOT_NEEDED);
}

TEST_F(HipsTask, OffersOnlyRemovalWhileTheSwitchIsOn) {
  for (const bool on : {false, true}) {
    g_hipsOffersRemoval = on;
    ASSERT_EQ(Run(request_), "HRF");
    // The mask picks out the offered actions. Turning the switch on drops 0x8000 and 0x2000, adds
    // 0x10000, 0x200 and 0x100, and leaves 0x4000 and 0x400 set both times.
    EXPECT_EQ(connector_.detections.back().details.flags & 0x1E700, on ? 0x14700u : 0xE400u);
  }
}

TEST_F(HipsTask, RunsTheSandboxOnlyByItsIdAndNoEngineForALookup) {
  std::vector<std::string> settings;
  sandbox_.OnScan([&](const test::ScanCall& call) {
    settings.emplace_back(call.extraSettings);
    return true;
  });
  EXPECT_EQ(Run(request_), "HRF");
  EXPECT_THAT(settings, IsEmpty());
  // The selector stays set for the lookup below too, so it is option 0x8 that keeps the sandbox
  // from running a second time.
  request_.engineSelector = 70001;
  EXPECT_EQ(Run(request_), "F");
  request_.options = 0x8;
  EXPECT_EQ(Run(request_), "F");
  EXPECT_THAT(settings, ElementsAre("/sandbox /heur"));
  // The one call comes from the first run. Selecting the sandbox by its id leaves the file engine
  // out.
  EXPECT_EQ(engine_.CountOf("ZNA_ScanFileEx"), 1u);
}

TEST_F(HipsTask, ARequestWithoutAnObjectScansNothing) {
  // The first four requests each lack one part of a path or buffer and are refused without an end.
  // The last two are complete enough to start, so they do report an end, but neither reaches the
  // engine.
  const std::byte buffer[4] = {};
  const struct {
    HipsTaskRequest request;
    std::optional<FinishStatus> status;  ///< None when the request is refused.
  } cases[] = {
      {{.hasPath = true, .pathPresent = true}, std::nullopt},
      {{.hasPath = true, .path = path_.c_str()}, std::nullopt},
      {{.hasBuffer = true, .bufferSize = 4}, std::nullopt},
      {{.hasBuffer = true, .buffer = buffer}, std::nullopt},
      {{.hasBuffer = true, .buffer = buffer, .bufferSize = 4}, FinishStatus::Failed},
      {{.hasPath = true, .path = L"", .pathPresent = true}, FinishStatus::Cancelled},
  };
  for (const auto& [request, status] : cases) {
    EXPECT_EQ(Run(request), status ? "F" : "");
    // Emptied in each round, or the end of an earlier case would count for a refused one.
    const auto ends = std::exchange(connector_.scanEnds, {});
    EXPECT_EQ(ends.empty() ? std::nullopt : std::optional(ends.back().status), status);
  }
  EXPECT_EQ(engine_.CountOf("ZNA_ScanFileEx"), 0u);
}

TEST_F(HipsTask, OffersEverLessOfItsOwnCopyOfTheBuffer) {
  std::vector<std::byte> buffer(5, std::byte{7});
  CHipsTask task;
  ASSERT_TRUE(task.Initialise({.hasBuffer = true, .buffer = buffer.data(), .bufferSize = 5}));
  // Changing the caller's bytes after Initialise must not show in what the task offers.
  buffer[0] = std::byte{0};
  EXPECT_EQ(task.TaskHookV().front(), std::byte{7});
  // Every call shrinks the view, so the order of calls matters. From 5 bytes the sizes halve,
  // rounded down: 2, 1, 0.
  for (const size_t size : {2, 1, 0}) EXPECT_EQ(task.TaskHookV().size(), size);
}

TEST_F(HipsTask, APathThatIsScannedAgainAndAgainReachesTheActivityLog) {
  // The log path has to be set before Initialize for the log to land in the test folder.
  GetSettings().falLoggerPath = WideToAnsi(test::TestFolder() + L"\\activity.log");
  GetFalImpl().Initialize();
  for (int i = 0; i < 3; ++i) Run(request_);

  std::vector<FalRecordView> records;
  GetFalImpl().ReadStoredLog(records);
  // Three scans of one path make a single record with a hit count of 3, not three records.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].path, path_);
  EXPECT_EQ(records[0].hitCount, 3u);
  EXPECT_EQ(records[0].text, L"");
  EXPECT_EQ(records[0].extra, 6u);
}

}  // namespace
}  // namespace vqsm
