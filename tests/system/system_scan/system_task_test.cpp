// The host's system-scan task, from its record to the quarantine.

#include <gmock/gmock.h>

#include "support/death.h"
#include "support/export_patch.h"
#include "support/host.h"
#include "support/quarantine_blob.h"
#include "support/system_engine.h"
#include "support/thread_token.h"
#include "system/system_scan/quarantine_store.h"

namespace vqsm::test {
namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::Ge;
using testing::IsEmpty;
using testing::Le;

// The extended flag matters: a task with neither it nor a second-generation target flag never
// reaches the engine.
EngHostSystemScanTask Reporting() {
  return {.type = VQSM_TASK_SYSTEM_SCAN, .extraEngineFlags = VQSM_SE_FLAG_EXTENDED};
}

EngHostSystemScanTask Removing() {
  EngHostSystemScanTask task = Reporting();
  task.action = VQSM_SYSTEM_ACTION_REMOVE;
  task.params.taskFlags = VQSM_SYSTEM_TASK_QUARANTINE;
  return task;
}

// In these tests 0 is an item merely reported, 0x1 one removed, 0x3 one removed and quarantined,
// and 0x4 one that could not be removed.
std::vector<uint32_t> FlagsOf(const TaskLog& log) {
  std::vector<uint32_t> flags;
  for (const SystemScanItemReport& item : log.items) flags.push_back(item.flags);
  return flags;
}

class SystemTask : public testing::Test {
 protected:
  // Derived fixtures pass other exports to play an engine that lacks a function. The host starts
  // here, so tests change settings and scripts while it is running.
  explicit SystemTask(const EngineExports& exports = EngineExports::SystemScan())
      : system_(host_.AddEngine({VQSM_ENGINE_ID_SYSTEM, VQSM_ENGINE_KIND_SYSTEM, exports})) {
    host_.Start();
  }

  TaskLog Run(const EngHostSystemScanTask& task, const TaskObserver& observer = {}) {
    return host_.Run({.systemScan = task}, observer);
  }

  // Takes the place of the engine's usual scan, so the body has to send the items itself if any
  // are wanted.
  void OnScanSystem(const std::function<void(const ZnaseContext*)>& body) {
    system_.Script().On<ZNASE_ScanSystem_t>(
        "ZNASE_ScanSystem", [body](const ZnaseScanSystemParams* params) { body(params->context); });
  }

  TestHost host_;
  SystemEngine system_;
};

TEST_F(SystemTask, ReportsWhatTheEngineFindsAndRemovesNothing) {
  system_.items = {{.extraValue = 5, .data = "data"}, {.type = "cookie", .objectName = ""}};
  const TaskLog log = Run(Reporting());

  ASSERT_EQ(log.order, "SIIF");
  EXPECT_THAT(FlagsOf(log), ElementsAre(0, 0));
  // The extra value of each item comes back in the reply, and is 0 for the item that sets none.
  EXPECT_THAT(log.replyValues, ElementsAre(5, 0));
  EXPECT_EQ(log.items[0].taskId, log.taskId);
  const SystemScanDetection& spy = log.items[0].detection;
  EXPECT_EQ(spy.flags, 0x1000006U);
  EXPECT_EQ(spy.itemFlags, 0x2000U);
  EXPECT_EQ(spy.engineFlags, 0x1001A20U);
  EXPECT_EQ(spy.tac, 7U);
  EXPECT_STREQ(spy.type, "spyware");
  EXPECT_STREQ(spy.name, "Spy");
  EXPECT_STREQ(spy.family, "Spy.Family");
  EXPECT_STREQ(spy.objectName, R"(HKLM\Software\Spy)");
  // The two items differ in type, and with it in the low bits: 6 for the spyware and 5 for the
  // cookie.
  EXPECT_EQ(log.items[1].detection.flags, 0x1000005U);
  EXPECT_STREQ(log.items[1].detection.objectName, "");
  EXPECT_THAT(system_.cleanings, IsEmpty());
}

TEST_F(SystemTask, ATargetedRemovalHandsTheRecordsFieldsToTheEngine) {
  system_.items = {{}};
  EXPECT_EQ(Run({.type = VQSM_TASK_SYSTEM_SCAN,
                 .action = VQSM_SYSTEM_ACTION_REMOVE,
                 .params = {.targetFlags = VQSM_SYSTEM_TARGET_SECOND_GENERATION,
                            .engineFlags = 0x11,
                            .targetValue = 9,
                            .targetText = "Spy.Family",
                            .targetPath = "C:\\gone.exe"},
                 .engineValue = 77})
                .order,
            "SIF");

  // Each field has a value of its own, so a mix-up between two of them would show. The flags
  // arrive as exactly 0x11, with nothing added.
  const auto& [params, path] = system_.systemScans.at(0);
  EXPECT_EQ(params.action, 1U);
  EXPECT_EQ(params.engineFlags, 0x11U);
  EXPECT_EQ(params.targetValue, 9U);
  EXPECT_EQ(params.engineValue, 77U);
  EXPECT_STREQ(params.targetText, "Spy.Family");
  EXPECT_EQ(path, "C:\\gone.exe");
  EXPECT_THAT(system_.fileScans, IsEmpty());  // There is no such file.
}

TEST_F(SystemTask, NamedProgressIsSentOnceAnInterval) {
  // An hour in milliseconds, so no second named progress can fall due during the test.
  host_.Set("ProgressSendInterval", 3'600'000);
  OnScanSystem([&](const ZnaseContext* context) {
    system_.SendProgress(context, "first", {.reportedObjects = 4});
    system_.SendProgress(context, "held back");
    // Progress without a name isn't subject to the interval and is sent at once.
    system_.SendProgress(context, nullptr);
    host_.Set("ProgressSendInterval", 0);
    // Waits for the tick count to move on, so that some time has passed even by that coarse clock.
    for (const DWORD start = GetTickCount(); GetTickCount() == start;) Sleep(1);
    system_.SendProgress(context, "due again");
  });
  const TaskLog log = Run(Reporting());

  ASSERT_EQ(log.order, "SPPPF");
  EXPECT_EQ(log.progress[0].taskIdAgain, log.taskId);
  EXPECT_STREQ(log.progress[0].objectName, "first");
  EXPECT_EQ(log.progress[0].counters.reportedObjects, 4U);
  // The entry at index 1 is the nameless one. Its count of 3 includes the progress that was held
  // back, though the host never saw that.
  EXPECT_EQ(log.progress[1].progressCount, 3U);
  EXPECT_STREQ(log.progress[2].objectName, "due again");
}

TEST_F(SystemTask, ACancelStopsTheEngineAtItsNextProgressAndOnlyThatTask) {
  system_.items = {{}};
  OnScanSystem([&](const ZnaseContext* context) {
    // A nonzero answer from SendProgress means cancelled and ends the loop before more items are
    // sent.
    for (int i = 0; i < 3 && !system_.SendProgress(context, nullptr); ++i) {
      system_.SendItems(context);
    }
  });
  const auto cancelAt = [&](const char* order) {
    return Run(Reporting(), [&](const TaskLog& log) {
      // Compares the whole order so far, so the cancel comes at exactly one point of the task.
      if (log.order == order) host_.Cancel(log.taskId);
    });
  };
  // The progress that learns of the cancel isn't reported itself, hence no P. Cancelled after the
  // first item, the task likewise ends without a second P.
  EXPECT_EQ(cancelAt("S").order, "SF");
  EXPECT_EQ(cancelAt("SPI").order, "SPIF");
  // Without a cancel all three rounds run. The cancels before it were bound to their own task ids.
  EXPECT_EQ(Run(Reporting()).order, "SPIPIPIF");
}

TEST_F(SystemTask, RunsAsTheUserAndLeavesTheTokenOpen) {
  const OwnedHandle token = OwnImpersonationToken();
  InstallQuarantineLibrary();
  system_.items = {{.data = "data"}};
  OnScanSystem([&](const ZnaseContext* context) {
    EXPECT_TRUE(IsImpersonating());
    system_.SendItems(context);
    // Sending an item stores its data in quarantine, and the thread must be back in the user's
    // place after that.
    EXPECT_TRUE(IsImpersonating());
  });
  EngHostSystemScanTask task = Removing();
  task.userToken = token.get();
  EXPECT_THAT(FlagsOf(Run(task)), ElementsAre(0x3));
  EXPECT_FALSE(IsImpersonating());

  TOKEN_TYPE type{};
  DWORD size = 0;
  // The query succeeds only on a handle that is still open, so the task hasn't closed the caller's
  // token.
  EXPECT_TRUE(GetTokenInformation(token.get(), TokenType, &type, sizeof(type), &size));
  task.userToken = GetCurrentThread();  // No token: nothing may run in the user's place.
  EXPECT_EQ(Run(task).order, "SF");
}

TEST_F(SystemTask, AFaultInTheEngineEndsTheProcess) {
  OnScanSystem([](const ZnaseContext*) { RaiseException(0xE0001234, 0, 0, nullptr); });
  // The fault must not be turned into a normal end of the task; the process exits with code 2.
  EXPECT_EXIT_CODE(Run(Reporting()), 2);
}

TEST_F(SystemTask, OneForTheFirstGenerationLeavesTheEngineAlone) {
  EXPECT_EQ(Run({.type = VQSM_TASK_SYSTEM_SCAN}).order, "SF");
  EXPECT_THAT(system_.systemScans, IsEmpty());
}

TEST(SystemTaskWithoutItsEngine, JustEnds) {
  TestHost host;
  // This engine has all the system-scan exports but not the id and kind of the system engine, so
  // exports alone must not get it chosen.
  ScriptableEngine& other = host.AddEngine({.exports = EngineExports::SystemScan()});
  host.Start();
  // Drops the calls made at start, which would otherwise spoil the check for an empty list.
  other.ForgetCalls();
  const TaskLog log = host.Run({.systemScan = Removing()});
  EXPECT_TRUE(log.accepted);
  EXPECT_EQ(log.order, "SF");
  EXPECT_THAT(other.Calls(), IsEmpty());
}

/// The parameter says whether the engine allocates the buffers itself.
class Quarantining : public SystemTask, public testing::WithParamInterface<bool> {
 protected:
  // An engine without ZNASE_FreeBuffer can't free memory of its own, so leaving out that export
  // selects the other way of allocating.
  Quarantining()
      : SystemTask(GetParam() ? EngineExports::SystemScan()
                              : EngineExports::SystemScan().Without("ZNASE_FreeBuffer")) {}
  // Runs after each test and with both ways of allocating, so a leaked buffer fails whichever test
  // caused it.
  ~Quarantining() override { EXPECT_THAT(system_.unfreedBuffers, IsEmpty()); }
};
INSTANTIATE_TEST_SUITE_P(EngineAllocates, Quarantining, testing::Bool());

// Gives a time as one number of 100-nanosecond ticks, so that two times can be compared by size.
uint64_t Ticks(const SYSTEMTIME& time) {
  FILETIME ticks{};
  SystemTimeToFileTime(&time, &ticks);
  return uint64_t{ticks.dwHighDateTime} << 32 | ticks.dwLowDateTime;
}

uint64_t Now(decltype(GetSystemTime)* clock) {
  SYSTEMTIME time{};
  clock(&time);
  return Ticks(time);
}

TEST_P(Quarantining, StoresSpywareWithEveryAttribute) {
  InstallQuarantineLibrary();
  system_.items = {{.data = "12345", .description = "two keys"}};
  // Both clocks are read before the task and again in the checks, so each stored time must lie
  // between the two readings.
  const uint64_t utcBefore = Now(GetSystemTime);
  const uint64_t localBefore = Now(GetLocalTime);
  const TaskLog log = Run(Removing());
  ASSERT_THAT(FlagsOf(log), ElementsAre(0x3));
  // The size of the structure passed for cleaning depends on who allocates: 64 for an engine that
  // does, 28 otherwise.
  EXPECT_EQ(system_.cleanings.at(0).size, GetParam() ? 64U : 28U);

  const QuarantinedObject object(log.items[0].quarantineId);
  EXPECT_EQ(object.Data(), "12345");
  const std::pair<const char*, uint32_t> numbers[] = {
      {"object_type", 3}, {"object_format", 0},  {"protection_type", 2},
      {"object_size", 5}, {"scanner/id", 50002}, {"spyware/infection_tac", 7}};
  for (const auto& [name, value] : numbers) EXPECT_EQ(object.Number(name), value) << name;
  const std::pair<const char*, const char*> texts[] = {
      {"scanner/version", "5-03-19160"},
      {"scanner/database/version", "2024-01-09"},
      {"spyware/infection_type", "spyware"},
      {"spyware/infection_name", "Spy"},
      {"spyware/infection_family", "Spy.Family"},
      {"spyware/object_name", R"(HKLM\Software\Spy)"},
      {"spyware/quarantine_block_content_description", "two keys"},
      {"virus/infection_name", "(none)"}};
  for (const auto& [name, value] : texts) EXPECT_EQ(object.Text(name), value) << name;
  EXPECT_THAT(Ticks(object.Time("quarantining_time/utc/systemtime_data")),
              AllOf(Ge(utcBefore), Le(Now(GetSystemTime))));
  EXPECT_THAT(Ticks(object.Time("quarantining_time/local/systemtime_data")),
              AllOf(Ge(localBefore), Le(Now(GetLocalTime))));
}

TEST_P(Quarantining, StoresAVirusUnderItsOwnAttributesAndOnRequestAsTar) {
  InstallQuarantineLibrary();
  // The two settings are made after the start and still apply to the next task.
  host_.Set("QuarantineTarEnabled", 1);
  host_.Set("QuarantineTarObfuscationFlag", 2);
  const std::string blob = MakeQuarantineBlob({{u"file", "its content"}});
  system_.items = {
      {.objectName = "C:\\v.exe", .flags = VQSM_ITEM_VIRUS, .data = blob, .description = "a file"},
      {.objectName = "", .flags = VQSM_ITEM_VIRUS, .data = blob}};
  const TaskLog log = Run(Removing());
  ASSERT_THAT(FlagsOf(log), ElementsAre(0x3, 0x3));
  {
    // The inner scope closes this object and its library before the second object opens the
    // library again.
    const QuarantinedObject object(log.items[0].quarantineId);
    EXPECT_EQ(object.Number("object_type"), 4U);
    EXPECT_EQ(object.Number("object_format"), 1U);
    // The size is that of the data handed over, not that of the larger TAR stored for it.
    EXPECT_EQ(object.Number("object_size"), blob.size());
    // For a virus the family is stored as the name, and the spyware attributes stay absent.
    EXPECT_EQ(object.Text("virus/infection_name"), "Spy.Family");
    EXPECT_EQ(object.Text("virus/object_name"), "C:\\v.exe");
    EXPECT_EQ(object.Text("virus/quarantine_block_content_description"), "a file");
    // The seven blocks make 7 * 512 = 3584 bytes to skip. Going through c_str() cuts the rest at
    // the first zero byte, which drops the padding.
    EXPECT_EQ(object.Text("spyware/infection_name"), "(none)");
    // Four blocks for the blob's header, two for the entry's, one for the data's TAR header.
    EXPECT_STREQ(object.Data().substr(7 * 512).c_str(), "its content");
  }
  const QuarantinedObject bare(log.items[1].quarantineId);
  EXPECT_EQ(bare.Text("virus/object_name"), "(none)");
  EXPECT_EQ(bare.Text("virus/quarantine_block_content_description"), "(none)");
}

// Can stand in for exports with any parameters, because under cdecl the caller clears the stack.
int VQSM_CDECL Refuse() { return 0; }

TEST_P(Quarantining, WithALibraryThatIsMissingOrFailsItemsAreOnlyRemoved) {
  system_.items = {{.data = "one"}, {.data = "stays", .removable = false}, {.data = "three"}};
  // The library isn't installed yet. Removal goes ahead without it, and the middle item fails for
  // a reason of its own.
  EXPECT_THAT(FlagsOf(Run(Removing())), ElementsAre(0x1, 0x4, 0x1));

  const std::wstring library = InstallQuarantineLibrary();
  // One export fails in each round, from setting up the library to saving the object, so each
  // stage has to fall back to plain removal.
  for (const char* name :
       {"HLDAPI_Initialize", "HLDAPI_CreateObject", "HLDAPI_GetObjectId",
        "HLDAPI_SetObjectAttribute", "HLDAPI_SetObjectData", "HLDAPI_SaveObject"}) {
    const ExportPatch patch({{name, AsExport(&Refuse)}}, host_.Module());
    const TaskLog log = Run(Removing());
    EXPECT_THAT(FlagsOf(log), ElementsAre(0x1, 0x4, 0x1)) << name;
    EXPECT_EQ(log.items.at(0).quarantineId, 0U) << name;
    // The library must be unloaded after a failed task too, whichever step refused.
    EXPECT_EQ(GetModuleHandleW(library.c_str()), nullptr) << name;
  }
  // With the patches gone the same items are quarantined again, so the failed rounds have left
  // nothing behind that blocks it.
  EXPECT_THAT(FlagsOf(Run(Removing())), ElementsAre(0x3, 0x4, 0x3));
}

}  // namespace
}  // namespace vqsm::test
