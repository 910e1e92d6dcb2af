/// A real scanner manager with a system-scan engine and the quarantine library, and a connector
/// that keeps what system tasks report.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "host/settings/settings.h"
#include "objectio/xio_lib.h"
#include "scanner/scanner_manager.h"
#include "scanner/tasks/consistency_task.h"
#include "scanner/tasks/current_item.h"
#include "scanner/tasks/restore_tasks.h"
#include "scanner/tasks/system_scan_task.h"
#include "support/recording_connector.h"
#include "support/system_engine.h"
#include "support/test_folder.h"

namespace vqsm::test {

// Members are destroyed in reverse order, which the declarations rely on: manager_ refers to
// heard_, and system_ to engine_, so the one referred to comes first.
class SystemTaskTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kTaskId = 41;

  SystemTaskTest() {
    // The file-access library comes up before the manager and, in the destructor, goes only after
    // it.
    GetXioLib().Initialize();
    EXPECT_TRUE(manager_.Initialize());
    CopyIntoFolder(DistPath(L"hld.dll"), folder_);
    CopyIntoFolder(DistPath(L"xio4av.dll"), folder_);
  }
  ~SystemTaskTest() override {
    manager_.Uninitialize();
    GetXioLib().Unload();
    SetCurrentDirectoryW(TestBinaryPath().c_str());  // So that the test's folder can be removed.
  }

  // Not part of the constructor, so that a test can run without an engine or choose which exports
  // the engine has.
  void Start(const EngineExports& exports = EngineExports::SystemScan()) {
    system_.emplace(engine_.emplace(folder_, L"system.dll", exports));
    const EngineLoadRecord record{.engineId = VQSM_ENGINE_ID_SYSTEM,
                                  .kind = VQSM_ENGINE_KIND_SYSTEM,
                                  .name = "System",
                                  .dllPath = engine_->Path().c_str(),
                                  .folder = folder_.c_str()};
    ASSERT_TRUE(manager_.LoadEngines({&record, 1}));
  }

  /// A scan that the second-generation engine takes part in.
  static SystemScanRequest Reporting() {
    // The extra flag matters: with no action and no target it gives scan mode 3, and without it
    // mode 1.
    return {.taskId = kTaskId, .extraEngineFlags = 0x1000000};
  }
  static SystemScanRequest Quarantining() {
    SystemScanRequest request = Reporting();
    request.action = 1;
    request.params.taskFlags = 0x2;
    return request;
  }
  // Drops what ScanTask returns; tests judge a run by what heard_ has received, which they read
  // straight afterwards without waiting.
  void Run(const SystemScanRequest& request) { manager_.ScanTask(TaskKind::SystemScan, request); }

  template <typename Body>
  void OnScanSystem(const Body& body) {
    // The body is copied into the handler, so a temporary lambda will do. What that lambda
    // captures by reference must last until the scan is over.
    engine_->On<ZNASE_ScanSystem_t>(
        "ZNASE_ScanSystem", [body](const ZnaseScanSystemParams* params) { body(params->context); });
  }

  const std::wstring folder_ = TestFolder() + L"\\base";
  std::optional<ScriptableEngine> engine_;
  std::optional<SystemEngine> system_;
  RecordingConnector heard_;
  CScannerManager manager_{heard_};
};

}  // namespace vqsm::test
