#include "records/upstream/upstream.h"

#include <atomic>
#include <thread>

#include "engines/plugin_dll_wrap.h"
#include "records/upstream/pending_list.h"
#include "records/upstream/upstream_fixture.h"
#include "scanner/model/scan_totals.h"
#include "scanner/tasks/base_task.h"

namespace vqsm::test {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr uint32_t kMask = 0x10003;
constexpr uint32_t kQueued = 0x10004;
constexpr uint32_t kQueuedInFirstVersion = 0xa;
constexpr uint32_t kDetection = 0x10005;
constexpr uint32_t kTask = 0x10006;
constexpr uint32_t kContentKey = 0x1000c;
constexpr uint32_t kAc = 0x200ff;
const std::string kOne = RawRecord(8).Word(0, 1).Get();

struct Task final : CPWH_TaskWrap {
  TaskType GetTaskType() const override { return TaskType::OnDemand; }
  uint32_t GetTaskId() const override { return 1; }
  bool ReportObjectResult(CPWHConnector&, ObjectScanRequest&) override { return true; }
  bool TaskHookZ() const override { return reportsUpstream; }
  bool KeepsObjectNameAsGiven() const override { return namesAreNoPaths; }

  bool reportsUpstream = true;
  bool namesAreNoPaths = false;
};

struct Engine final : CPluginDllWrap {
  explicit Engine(const std::string& name) {
    description_ = {.engineId = 77, .name = name};
    moduleInformation_ = {.version = {1, 2, 345},
                          .databaseYear = 2026,
                          .databaseMonth = 3,
                          .databaseDay = 4,
                          .secondVersion = {60, 0, 7}};
  }
};

class UpstreamSubmission : public UpstreamSetUp {
 protected:
  UpstreamSubmission() { task_.QueueReport({0, 0, "Test.Bad", nullptr}); }

  bool Queue(const FileRecordRef& record) { return QueueUpstreamFile(record, task_, nullptr); }
  void Detect(const FileRecordRef& record, FileHandleId parent = kNoParent) {
    UpstreamOnDetection(record, task_, ActionCode::None, false, request_, parent);
  }

  Task task_;
  ObjectScanRequest request_;
};

class FirstVersionSubmission : public UpstreamSubmission {
  bool OpenDatabase() override { return OpenFirstVersion(); }
};

TEST_F(UpstreamSubmission, OnlyACandidateOutsideContainersTakesPartWhileUpstreamIsOn) {
  const FileRecordRef record = Candidate(L"a.exe");
  const auto expectIdle = [&](const char* why, FileHandleId parent = kNoParent) {
    UpstreamNoteTaskInfo(record, task_, nullptr, parent);
    Detect(record, parent);
    EXPECT_EQ(Get(record, kTask) + Get(record, kMask), "") << why;
    EXPECT_THAT(service_.Submissions(), IsEmpty()) << why;
  };
  for (const uint32_t flags : {0x0D, 0x6D}) {
    GetSettings().ULFlags = flags;
    EXPECT_FALSE(Queue(record));
    expectIdle("switched off");
  }
  GetSettings().ULFlags = 0x2D;
  for (const UploadState state : {UploadState::None, UploadState::Submitted}) {
    record->SetUploadState(state);
    EXPECT_FALSE(Queue(record));
    expectIdle("no candidate");
  }
  record->SetUploadState(UploadState::Candidate);
  expectIdle("a member", 1);
  task_.reportsUpstream = false;
  expectIdle("the task forbids it");
  task_.reportsUpstream = true;
  EXPECT_FALSE(Queue(nullptr));
  Detect(nullptr);

  Detect(record);
  EXPECT_THAT(service_.Submissions(), SizeIs(1));
}

TEST_F(UpstreamSubmission, TaskRecordIsWrittenOnceWithTheFileAsItWas) {
  const std::string content = Sample(L"sample_unnumbered.dll");
  const FileRecordRef record = Candidate(L"a.dll", content);
  const std::wstring path = PathOf(L"a.dll");
  CPluginFileNameHandle handle;
  handle.SetObjectName(nullptr, path.c_str(), nullptr);
  ASSERT_TRUE(handle.Open(kNoParent, 0, false));
  g_scanTotals.filesScanned = 11;
  g_scanTotals.filesDetected = 3;
  UpstreamNoteTaskInfo(record, task_, &handle, kNoParent);
  handle.CloseFileAccess();

  WriteTestFile(path, "cleaned");
  ++g_scanTotals.filesScanned;
  UpstreamNoteTaskInfo(record, task_, &handle, kNoParent);
  EXPECT_TRUE(Queue(record));
  RawRecord expected(1072);
  expected.Sha1(8, Sha1Of(record)).Word(32, content.size()).Word(40, 11).Word(44, 3);
  EXPECT_EQ(Get(record, kTask), expected.Wide(48, L"FileVersion: 7 beta; ").Get());
  EXPECT_TRUE(record->HasWriteFlag());
  EXPECT_EQ(Get(record, kQueued), kOne);
  EXPECT_EQ(Get(record, kQueuedInFirstVersion), "");
}

TEST_F(FirstVersionSubmission, QueuedFileIsMarkedTwice) {
  const FileRecordRef record = Candidate(L"a.exe");
  EXPECT_TRUE(Queue(record));
  EXPECT_EQ(Get(record, kQueued), kOne);
  EXPECT_EQ(Get(record, kQueuedInFirstVersion), kOne);
}

TEST_F(UpstreamSubmission, DetectionIsSentOnceAndItsPayloadRemoved) {
  Engine engine(std::string(300, 'e'));
  task_.ResetItemState();
  const FileRecordRef record = Candidate(L"a.exe");
  record->SetRequestedFields(R"({"file_info2":1})");
  Put(record, kMask, RawRecord(8).Word(0, 0x200).Get());
  Put(record, kAc, "5");
  Put(record, kContentKey, kOne);
  EXPECT_TRUE(Queue(record));
  Detect(record);  // The task knows of no detection yet.
  EXPECT_EQ(record->GetUploadState(), UploadState::Candidate);
  EXPECT_EQ(Get(record, kDetection), "");

  task_.PostEngineMessage(false, request_, nullptr, 0, VQSM_MESSAGE_SPYWARE, "Message");
  task_.QueueReport({0, 0, std::string(300, 'n'), &engine});
  task_.QueueReport({0, 0, "Second", nullptr});
  request_.actionResult = ActionResult::Succeeded;
  UpstreamOnDetection(record, task_, ActionCode::Clean, true, request_, kNoParent);
  Detect(record);

  ASSERT_THAT(service_.Submissions(), SizeIs(1));
  const std::string document = service_.Submissions()[0];
  EXPECT_EQ(Field(document, {"det"}),
            Json(R"({"name": ")" + std::string(254, 'n') + R"(", "engine": ")" +
                 std::string(254, 'e') + R"(", "engine_ver": "1.02.345", "db_timestamp":
                 "2026-03-04", "db_ver": "60.00.07", "disinfect": "true", "syswide": "true"})"));
  EXPECT_EQ(Field(document, {"ac"}), "5");
  EXPECT_EQ(Field(document, {"file_info2", "size"}), "3");
  EXPECT_EQ(Get(record, kMask), RawRecord(8).Word(0, 0x21F).Get());
  EXPECT_EQ(record->GetUploadState(), UploadState::Submitted);
  for (const uint32_t id : {kTask, kDetection, kAc, kContentKey}) EXPECT_EQ(Get(record, id), "");
}

TEST_F(UpstreamSubmission, EngineMessageStandsInForAReportAndARefusalIsNotRetried) {
  Engine engine("Spy");
  task_.ResetItemState();
  task_.PostEngineMessage(false, request_, &engine, 0, VQSM_MESSAGE_SPYWARE, "Message");
  Detect(Candidate(L"a.exe"));
  ASSERT_THAT(service_.Submissions(), SizeIs(1));
  EXPECT_EQ(Field(service_.Submissions()[0], {"det", "name"}), "Message");
  EXPECT_EQ(Field(service_.Submissions()[0], {"det", "engine"}), "Spy");

  const FileRecordRef refused = Candidate(L"b.exe");
  service_.RefusePrivateData();
  Detect(refused);
  service_.ResetService();
  Detect(refused);
  EXPECT_THAT(service_.Submissions(), SizeIs(1));
  EXPECT_EQ(Get(refused, kDetection), "");
}

TEST_F(UpstreamSubmission, FullListRefusesUntilADetectionMakesRoom) {
  GetSettings().UpstreamLimit = 2;
  const FileRecordRef twice = Candidate(L"twice.exe");
  EXPECT_TRUE(Queue(twice));
  EXPECT_TRUE(Queue(twice));
  EXPECT_TRUE(Queue(Candidate(L"stays.exe")));

  const FileRecordRef refused = Candidate(L"refused.exe");
  Put(refused, kAc, "1");
  Put(refused, kContentKey, kOne);
  GetUpstreamPendingList().RemovePath(PathOf(L"TWICE.exe"));
  EXPECT_FALSE(Queue(refused));
  for (const uint32_t id : {kTask, kQueued, kAc, kContentKey}) EXPECT_EQ(Get(refused, id), "");
  EXPECT_FALSE(refused->HasWriteFlag());

  Detect(twice);
  EXPECT_TRUE(Queue(refused));
  EXPECT_TRUE(Queue(refused));
  EXPECT_FALSE(Queue(refused));
}

TEST_F(UpstreamSubmission, ObjectWhoseNameIsNoPathWaitsUnderItsDigest) {
  GetSettings().UpstreamLimit = 0;
  task_.namesAreNoPaths = true;
  const FileRecordRef withoutDigest = OpenRecord(PathOf(L"b.exe"));
  withoutDigest->SetUploadState(UploadState::Candidate);
  EXPECT_FALSE(Queue(withoutDigest));

  const FileRecordRef record = Candidate(L"a.exe");
  EXPECT_TRUE(Queue(record));
  GetUpstreamPendingList().RemovePath(PathOf(L"a.exe"));
  EXPECT_FALSE(Queue(record));
  GetUpstreamPendingList().RemovePath(L"");
  EXPECT_TRUE(Queue(record));
}

TEST_F(UpstreamSubmission, BoundHoldsAmongThreads) {
  std::atomic<int> queued = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, record = Candidate(std::to_wstring(i) + L".exe")] {
      for (int n = 0; n < 25; ++n) queued += Queue(record);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(queued, 61);
}

}  // namespace
}  // namespace vqsm::test
