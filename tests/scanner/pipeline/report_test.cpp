/*
 * Runs a detection's report through its steps: splitting names, raising the follow-up code, and
 * setting result code, flags and announcement. Free functions are checked with tables of inputs,
 * while the fixture detects something in a plain text and builds the report from task_ and
 * request_. Both keep their state for the length of a test, so later expectations rest on the
 * assignments made before them.
 */
#include "scanner/pipeline/report.h"

#include "host/settings/settings.h"
#include "scanner/pipeline/pipeline_fixture.h"
#include "support/import_patch.h"

namespace vqsm::test {
namespace {

TEST(DetectionNames, TheShortOneIsWhatTwoSeparatorsEnclose) {
  // In the last case the second separator lies beyond the 1022 characters kept of the long name,
  // so the text counts as having one separator and the short name begins at the y. Two adjacent
  // separators enclose nothing, which also falls back to the whole text.
  const std::string longName(2000, 'x');
  const struct {
    std::string text;
    std::string shortName;
    std::string detectionName;
  } cases[] = {
      {"is \1One\1 or \1Two\1", "One", "is One or Two"},
      {"is \1One", "is One", "is One"},
      {"is\1\1 empty", "is empty", "is empty"},
      {"", "", ""},
      {"\1" + longName.substr(0, 200) + "\1", longName.substr(0, 127), longName.substr(0, 200)},
      {"y\1" + longName + "\1", "y" + longName.substr(0, 126), "y" + longName.substr(0, 1021)},
  };
  for (const auto& [text, shortName, detectionName] : cases) {
    DetectionDetails details{};
    FillDetectionNames(details, text, {});
    EXPECT_EQ(details.shortName, shortName);
    EXPECT_EQ(details.detectionName, detectionName);
    EXPECT_EQ(details.flags, 0u);
  }
}

TEST(DetectionNames, ASystemWideNameTakesTheRoomThatTheShortOneLeaves) {
  // The second name gets at most 124 characters minus the length of the first: 120 leaves "Fami",
  // 123 leaves "F", and 124 leaves nothing, so the flag stays clear.
  const std::pair<size_t, std::string> cases[] = {
      {5, "Family"}, {120, "Fami"}, {123, "F"}, {124, ""}, {126, ""}};
  for (const auto& [length, second] : cases) {
    DetectionDetails details{};
    FillDetectionNames(details, std::string(length, 'x'), "Family");
    EXPECT_EQ(strlen(details.shortName), length);
    // The second name starts just behind the first one's terminating zero.
    EXPECT_EQ(details.shortName + length + 1, second);
    EXPECT_EQ(details.flags, second.empty() ? 0u : 0x200000u);
  }
}

TEST(FollowUpCode, RisesToTheFirstLevelThatIsPermitted) {
  // The bits 0x2000, 0x4000 and 0x8000 permit 512, 1024 and 1536. The search goes upwards from the
  // given code, so 1024 with just 0x2000 ends at 0. A true last argument keeps a 512 that no bit
  // permits.
  EXPECT_EQ(EscalateFollowUpCode(512, 0x2000, false), 512u);
  EXPECT_EQ(EscalateFollowUpCode(512, 0x4000, false), 1024u);
  EXPECT_EQ(EscalateFollowUpCode(512, 0x8000, false), 1536u);
  EXPECT_EQ(EscalateFollowUpCode(512, 0, false), 0u);
  EXPECT_EQ(EscalateFollowUpCode(512, 0, true), 512u);
  EXPECT_EQ(EscalateFollowUpCode(1024, 0x2000, true), 0u);
  EXPECT_EQ(EscalateFollowUpCode(0, 0xE000, false), 0u);
}

class Report : public PipelineTest {
 protected:
  // The result refers into request_, so the next call overwrites it; read the fields before
  // building again.
  const DetectionDetails& Build(const ActionOutcome& outcome = {}, bool isItem = false) {
    Detect("plain text");
    if (isItem) task_.SetCurrentItem(std::make_unique<SystemScanItemRecord>());
    request_.followUpCode = 1024;
    request_.permissionFlags = 0xE000;
    manager_.BuildDetectionReport(outcome, task_, request_, kNoParent);
    return request_.report.details;
  }
};

TEST_F(Report, WithoutAnActionTellsWhetherAnythingIsLeftToDo) {
  const ActionOutcome removed{.removedBySystemEngine = true};
  EXPECT_EQ(Build(removed).resultCode, 206u);
  EXPECT_EQ(Build(removed, /*isItem=*/true).resultCode, 296u);

  task_.action = ActionCode::ReportOnly;
  EXPECT_EQ(Build().resultCode, 200u);
  task_.type = TaskType::Hips;
  EXPECT_EQ(Build().resultCode, 206u);
  // The type goes back to on-demand, so the zero id alone must account for the 206.
  task_.type = TaskType::OnDemand;
  task_.id = 0;
  EXPECT_EQ(Build().resultCode, 206u);
  EXPECT_EQ(request_.notice.announcement, Announcement::Announce);

  request_.removalFlag = true;
  EXPECT_EQ(Build(removed).resultCode, 276u);
}

TEST_F(Report, IsAnnouncedForATaskWithoutAnIdUnlessTheSettingForbidsIt) {
  // Without a task id, setting 1 silences plain files and setting 2 system items, and 0x400000
  // records that. With id 7 the report is silent even at setting 0, and the flag stays clear.
  const struct {
    uint32_t taskId;
    uint32_t setting;
    bool isItem;
    Announcement announcement;
    uint32_t flag;
  } cases[] = {
      {7, 0, false, Announcement::Silent, 0},        {7, 3, true, Announcement::Silent, 0},
      {0, 2, false, Announcement::Announce, 0},      {0, 1, true, Announcement::Announce, 0},
      {0, 1, false, Announcement::Silent, 0x400000}, {0, 2, true, Announcement::Silent, 0x400000}};
  for (const auto& row : cases) {
    task_.id = row.taskId;
    GetSettings().AlertScanWizard = row.setting;
    for (const ActionCode action : {ActionCode::None, ActionCode::Delete}) {
      // Build has to run before the notice is compared, because it fills the notice in.
      EXPECT_EQ(Build({.action = action}, row.isItem).flags & 0x400000, row.flag) << &row - cases;
      EXPECT_EQ(request_.notice.announcement, row.announcement) << &row - cases;
    }
  }
}

UINT WINAPI EveryDriveIsACdrom(const char*) { return DRIVE_CDROM; }

TEST_F(Report, OffersWhatTheObjectsPlaceAllows) {
  // 0xE400 is the permission bits 0xE000 plus the follow-up code 1024, which is 0x400.
  EXPECT_EQ(Build().flags, 0xE400u);
  task_.hidden = true;
  // Hiding the object takes away 0x2000 and adds 0x320.
  EXPECT_EQ(Build().flags, 0xC720u);
  task_.hidden = false;

  const ImportPatch cdrom("GetDriveTypeA", &EveryDriveIsACdrom);
  EXPECT_EQ(Build().flags, 0x80000u);
  request_.objectKind = ObjectKind::MasterBootRecord;
  request_.SetObjectName(L"MBR (0x80)");
  EXPECT_EQ(Build().flags & 0x80000, 0u) << "it does not lie on drive M:";
}

TEST_F(Report, AsksForARestartUnlessTheInfectedProcessWasEnded) {
  task_.kills = true;
  manager_.TerminateDetectedProcesses(request_, task_);  // The task names none.
  EXPECT_EQ(Build().flags & 0x10, 0x10u);

  STARTUPINFOW startUp{.cb = sizeof(startUp)};
  PROCESS_INFORMATION started{};
  // Started suspended, the process cannot end by itself, so the wait below returns only if it was
  // terminated.
  ASSERT_TRUE(CreateProcessW(TestBinaryPath(L"marker_process.exe").c_str(), nullptr, nullptr,
                             nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startUp,
                             &started));
  const HandleHolder process(started.hProcess);
  const HandleHolder thread(started.hThread);
  // The id 0 must be passed over: the count at the end is 1, not 2.
  const uint32_t ids[] = {0, started.dwProcessId};
  request_.processIds = ids;
  request_.rebootNeeded = false;
  manager_.TerminateDetectedProcesses(request_, task_);
  ASSERT_EQ(WaitForSingleObject(process.Get(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(Build().flags & 0x10, 0u);
  EXPECT_EQ(request_.notice.processesTerminated, 1u);
}

}  // namespace
}  // namespace vqsm::test
