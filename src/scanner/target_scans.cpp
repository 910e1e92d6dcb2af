/*
 * Serves the system-scan engine's requests to scan a path or the memory of processes. Each
 * callback does nothing while there is no scanner manager; otherwise it enters `AtDeepBoundary`
 * and calls the manager method for its request. That method builds a task on its own stack, runs
 * it and reports before it returns, so the engine's callback and context are needed only during
 * the call.
 */
#include "scanner/target_scans.h"

#include <cstdlib>

#include "host/crash/fault_guard.h"
#include "host/util/os_info.h"
#include "scanner/scanner_manager.h"
#include "scanner/tasks/target_scan_task.h"

namespace vqsm {
namespace {

constexpr wchar_t kMemoryObjectName[] = L"Memory image of whole processes";

}  // namespace

void CScannerManager::RunKmtTargetScan(const TargetScanRequest& request) {
  CountPerfEvent();
  // The id only labels the task.
  CKMTTargetScanTask task(std::rand(), request);  // NOLINT(cert-msc30-c,cert-msc50-cpp)
  RunOnDemandScan(task);
  // Asked only after the scan, because the mark is set while the task runs.
  if (task.IsScanIncomplete()) task.ReportScanState(VQSM_KMT_STATE_INCOMPLETE);
}

void CScannerManager::ScanProcessMemoryForKmt(uint32_t requestFlags, KmtResultCallback callback,
                                              void* callbackContext) {
  CPluginDllWrap* engine = FindPlugin(VQSM_ENGINE_ID_CATALOG);
  // Without an initialised catalogue engine the request ends here and the callback hears nothing.
  if (!engine || !engine->IsInitialized()) return;
  ObjectScanRequest request;
  request.SetObjectName(kMemoryObjectName);
  CKMTTargetScanTask task(/*taskId=*/0, {.target = kMemoryObjectName,
                                         .requestFlags = requestFlags,
                                         .callback = callback,
                                         .callbackContext = callbackContext});
  EngineCallbackContext context{.task = &task, .request = &request, .plugin = engine};
  // The engine gets only the id of this registration. Task, request and context are declared
  // earlier, so they outlive it.
  const RegisteredContext registered(*this, context);
  engine->ScanMemory(/*value=*/0, registered.Id());
  task.ReportAllResults();
}

void VQSM_CDECL OnKmtScanTargetRequest(const wchar_t* path, uint32_t requestFlags,
                                       const KmtRequestContext* requestContext,
                                       uint32_t /*reserved*/, KmtResultCallback callback,
                                       void* context) {
  if (!g_scannerManager) return;
  // The engine may ask on a thread of its own, whose stack the library knows nothing of.
  AtDeepBoundary([&] {
    // Lasts until the scan has returned; in a 32-bit process a System32 path would otherwise lead
    // to SysWOW64.
    const NoWow64Redirection realFolders;
    g_scannerManager->RunKmtTargetScan(
        {path, requestFlags, requestContext ? requestContext->flags : 0, callback, context});
  });
}

void VQSM_CDECL OnKmtMemoryScanRequest(uint32_t requestFlags, uint32_t /*reserved1*/,
                                       uint32_t /*reserved2*/, KmtResultCallback callback,
                                       void* context) {
  if (!g_scannerManager) return;
  AtDeepBoundary(
      [&] { g_scannerManager->ScanProcessMemoryForKmt(requestFlags, callback, context); });
}

}  // namespace vqsm
