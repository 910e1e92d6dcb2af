// The connector's answers to reports that no task of this library makes.
#include "host/controller.h"

#include <vector>

#include "support/host.h"

namespace vqsm::test {
namespace {

std::vector<uint32_t> g_typesHeard;

void VQSM_STDCALL SendOddReports(uint32_t taskId, void* context) {
  auto& controller = *static_cast<EngineHostController*>(context);
  EXPECT_FALSE(controller.ReportScanEvent({.taskId = taskId}, 655));
  EXPECT_FALSE(controller.ReportScanEvent({.taskId = taskId + 1}, 656));
  EXPECT_FALSE(controller.ReportInfection({.taskId = taskId + 1}, {}));
  EXPECT_TRUE(controller.ReportTaskFinished({.taskId = taskId + 1}));
  for (const uint32_t kind : {3, 5}) {
    EXPECT_TRUE(controller.ReportInfection({.taskId = taskId, .details = {.kind = kind}}, {}));
  }
}

TEST(Controller, DropsStrayReportsAndTellsTheSpecialKindApart) {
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
  EXPECT_FALSE(controller.ReportInfection({.taskId = 2}, {})) << "the task has ended";
  EXPECT_THAT(g_typesHeard, testing::ElementsAre(4, 1));
  controller.Uninitialize();
}

}  // namespace
}  // namespace vqsm::test
