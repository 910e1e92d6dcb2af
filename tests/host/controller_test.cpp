// The connector's answers to reports that no task of this library makes.
#include "host/controller.h"

#include <vector>

#include "host/util/program_heap.h"
#include "host/util/text.h"
#include "scanner/tasks/on_demand_task.h"
#include "support/host.h"
#include "support/import_patch.h"

namespace vqsm::test {
namespace {

// The callbacks are plain function pointers and cannot capture, so what they hear has to be kept
// outside the test.
std::vector<uint32_t> g_typesHeard;

// Runs as OnTaskStarted, thus inside ScanTask while the task exists; the context is the controller
// that the test passes to ScanTask.
void VQSM_STDCALL SendOddReports(uint32_t taskId, void* context) {
  auto& controller = *static_cast<EngineHostController*>(context);
  EXPECT_FALSE(controller.ReportScanEvent({.taskId = taskId}, 655));
  // The next id belongs to no task. Events and infections for it are refused, but a finish report
  // is still answered with true.
  EXPECT_FALSE(controller.ReportScanEvent({.taskId = taskId + 1}, 656));
  EXPECT_FALSE(controller.ReportInfection({.taskId = taskId + 1}, {}));
  EXPECT_TRUE(controller.ReportTaskFinished({.taskId = taskId + 1}));
  // Kind 3 reaches the callback as type 4 and kind 5 as type 1, in this order.
  for (const uint32_t kind : {3, 5}) {
    EXPECT_TRUE(controller.ReportInfection({.taskId = taskId, .details = {.kind = kind}}, {}));
  }
}

TEST(Controller, DropsStrayReportsAndTellsTheSpecialKindApart) {
  // The callbacks not named here are null, and the task has to run to its end without them.
  const EngHostCallbackTable table{
      .OnTaskStarted = SendOddReports,
      .OnTaskEvent = [](const EngHostEventRecord*, void*) VQSM_STDCALL { ADD_FAILURE(); },
      .OnTaskReport = [](const EngHostReportRecord* report, void*)
                          VQSM_STDCALL { g_typesHeard.push_back(report->type); }};
  EngineHostController controller;
  ASSERT_TRUE(controller.Initialize(&table, EngineHostController::TableVersion::First));
  const std::string noTarget;
  const EngHostTaskRecord task = OnDemandRecord({}, noTarget);
  EXPECT_TRUE(controller.ScanTask(&task, &controller));
  // The first task has id 2. ScanTask returns after the task is over, so its id is already unknown
  // here.
  EXPECT_FALSE(controller.ReportInfection({.taskId = 2}, {})) << "the task has ended";
  EXPECT_THAT(g_typesHeard, testing::ElementsAre(4, 1));
  controller.Uninitialize();
}

// The value with which TlsAlloc reports that it failed.
DWORD WINAPI NoSlotLeft() { return TLS_OUT_OF_INDEXES; }

TEST(Controller, AFailedInitialisationIsFinalAndCanStillBeUndone) {
  const EngHostCallbackTable table{.OnTaskStarted = [](uint32_t, void*)
                                                        VQSM_STDCALL { ADD_FAILURE(); }};
  EngineHostController controller;
  {
    // The patch ends with this block. The second Initialize could get a slot and fails all the
    // same, because the first failure is remembered.
    const ImportPatch patch("TlsAlloc", &NoSlotLeft);
    EXPECT_FALSE(controller.Initialize(&table, EngineHostController::TableVersion::First));
  }
  EXPECT_FALSE(controller.Initialize(&table, EngineHostController::TableVersion::First));
  EXPECT_FALSE(controller.LoadEngines(nullptr, 0));
  const std::string noTarget;
  const EngHostTaskRecord task = OnDemandRecord({}, noTarget);
  EXPECT_FALSE(controller.ScanTask(&task, nullptr));
  EXPECT_TRUE(controller.Uninitialize());
}

// Recognises the task's allocation by its exact size, the object plus the heap's own overhead.
// Anything else goes to the real malloc, which is fetched from msvcrt because the imported one is
// patched.
void* NoMemoryForATask(size_t size) {
  if (size == sizeof(CPWH_OD_TaskWrap) + ProgramHeap::kBlockOverhead) return nullptr;
  return RealFunction<decltype(std::malloc)>(L"msvcrt", "malloc")(size);
}

TEST(Controller, ATaskThatCannotBeBuiltStartsAndFails) {
  // Static, so that the lambdas can use it without a capture and still convert to function
  // pointers.
  static std::string heard;
  const EngHostCallbackTable table{
      .OnTaskStarted = [](uint32_t id, void*) VQSM_STDCALL { heard += FormatString("S%u ", id); },
      .OnTaskFinished = [](const EngHostFinishedRecord* end, void*)
                            VQSM_STDCALL { heard += FormatString("F%u ", end->taskId); },
      .OnTaskFailed =
          [](const EngHostFailedRecord* failure, void* context) VQSM_STDCALL {
            EXPECT_EQ(context, &heard);
            heard += FormatString("X%u:%u ", failure->taskId, failure->reason);
          }};
  EngineHostController controller;
  ASSERT_TRUE(controller.Initialize(&table, EngineHostController::TableVersion::First));
  const std::string noTarget;
  const EngHostTaskRecord task = OnDemandRecord({}, noTarget);
  {
    const ImportPatch patch("malloc", &NoMemoryForATask);
    // Returns true although no task could be built; the caller learns of the failure through
    // OnTaskFailed alone.
    EXPECT_TRUE(controller.ScanTask(&task, &heard));
  }
  EXPECT_TRUE(controller.ScanTask(&task, &heard));
  // The failed task used up id 2 and got a start and a failure but no finish. The next one, with
  // memory available again, gets id 3 and ends normally.
  EXPECT_EQ(heard, "S2 X2:1 S3 F3 ");
  controller.Uninitialize();
}

}  // namespace
}  // namespace vqsm::test
