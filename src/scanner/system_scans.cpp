// The runners of the tasks that only the system-scan engine works for.
#include <optional>

#include "engines/kmt_plugin.h"
#include "scanner/scanner_manager.h"
#include "scanner/target_scans.h"
#include "scanner/tasks/consistency_task.h"
#include "scanner/tasks/restore_tasks.h"
#include "scanner/tasks/single_entry_task.h"
#include "scanner/tasks/system_scan_task.h"

namespace vqsm {
namespace {

/// The thread acts as the task's user until the scope ends. False when it could not.
class ActAsTaskUser : Pinned {
 public:
  explicit ActAsTaskUser(IPWH_TaskWrap& task) : task_(task), acting_(task.Impersonate(true)) {}
  ~ActAsTaskUser() {
    if (acting_) task_.RevertImpersonation();
  }

  explicit operator bool() const { return acting_; }

 private:
  IPWH_TaskWrap& task_;
  const bool acting_;
};

/// Null for an engine that is not ready, and for one that only its record calls a system engine:
/// it has a plain wrapper.
ZUVEPlugin* AsSystemEngine(CPluginDllWrap* engine) {
  const bool ready = engine && engine->IsListed() && engine->IsInitialized();
  return ready ? dynamic_cast<ZUVEPlugin*>(engine) : nullptr;
}

/// False when no system engine of the scan's generations has run, or one of them failed.
bool RunSystemEngines(CScannerManager& manager, CZUVESystemScanTask& task) {
  bool ran = false;
  bool failed = false;
  for (auto* next = manager.NextEngine(nullptr); next; next = manager.NextEngine(next)) {
    ZUVEPlugin* engine = AsSystemEngine(next);
    if (!engine || engine->GetKind() != PluginKind::System ||
        !(task.GetScanMode() & static_cast<uint32_t>(engine->GetEngineGeneration()))) {
      continue;
    }
    ran = true;
    if (!engine->RunSystemScan(task)) failed = true;
  }
  return ran && !failed;
}

/// The engine's notifications concern paths that other parts of the product record. This library
/// keeps nothing that they could change, so it declines each without reading it.
uint32_t VQSM_CDECL KmtNotificationCallback(uint32_t /*code*/, void* /*record*/,
                                            uint32_t /*size*/) {
  return 0;
}

}  // namespace

std::unique_ptr<KmtPlugin> CScannerManager::CreateSystemScanPlugin() {
  return std::make_unique<KmtPlugin>(CreateZuveZnaApiDllWrapProxy(),
                                     KmtHost{.createSingleEntryTask = &CreateSingleEntryTask,
                                             .scanTarget = &OnKmtScanTargetRequest,
                                             .scanMemory = &OnKmtMemoryScanRequest,
                                             .notify = &KmtNotificationCallback});
}

void CScannerManager::RunZuveSystemScan(CZUVESystemScanTask& task) {
  if (task.EndsAtOnce()) {
    task.ReportEnd(/*failed=*/false);
    return;
  }
  const ActAsTaskUser asUser(task);
  task.ReportEnd(/*failed=*/!asUser || !RunSystemEngines(*this, task));
}

void CScannerManager::RunZuveQuarantineRestore(CZUVEQuarantineRestoreTask& task) {
  const ActAsTaskUser asUser(task);
  ZUVEPlugin* engine = nullptr;
  if (asUser && task.LoadQuarantineObject() &&
      GetPluginKind(task.GetEngineId()) == PluginKind::System) {
    engine = AsSystemEngine(FindPlugin(task.GetEngineId()));
  }
  if (engine && engine->RestoreObject(task, task.Data())) task.SetResult(RestoreResult::Restored);
  task.ReportResult(*g_hostConnector, /*failed=*/!engine);
}

void CScannerManager::RunAvQuarantineRestore(CAVQuarantineRestoreTask& task) {
  const ActAsTaskUser asUser(task);
  if (asUser) task.SetResult(RestoreResult::NotAvailable);
  task.ReportResult(*g_hostConnector, /*failed=*/true);
}

void CScannerManager::RunConsistencyScan(CConsistencyTask& task) {
  const ActAsTaskUser asUser(task);
  KmtPlugin* engine = SystemScanPlugin();
  task.ReportEnd(/*failed=*/!asUser || !engine || !engine->RequestConsistencyScan(task));
}

std::optional<std::wstring> CScannerManager::AcquireAlternateCopy(const std::wstring& path) {
  KmtPlugin* engine = SystemScanPlugin();
  return engine ? engine->InvokeDynamicMethod4(path.c_str()) : std::nullopt;
}

void CScannerManager::ReleaseAlternateCopy(const std::wstring& copy) {
  if (KmtPlugin* engine = SystemScanPlugin()) engine->InvokeDynamicMethod5(copy.c_str());
}

}  // namespace vqsm
