// The first stage of a scan: one object from opening to closing.

#include <cstring>

#include "engines/engine_handle_list.h"
#include "engines/file_name_handle.h"
#include "host/settings/settings.h"
#include "host/util/perf_timer.h"
#include "host/util/text.h"
#include "host/util/volumes.h"
#include "records/hive/hive_db_manager.h"
#include "records/upstream/upstream.h"
#include "scanner/model/scan_totals.h"
#include "scanner/pipeline/containers.h"
#include "scanner/pipeline/scanned_object.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

/// In the setting `ScanOffloadFlags`: only delegated scans open containers.
constexpr uint32_t kOffloadContainers = 0x1;

// A task with a file operation hook answers for the object itself, and its path is then not
// examined. Without the hook the path's volume decides.
LocationClass ClassifyLocation(const IPWH_TaskWrap& task, const wchar_t* path) {
  const bool local = task.HasFileOperationHook() ? task.IsHookedObject() : IsLocalFixedPath(path);
  return local ? LocationClass::LocalFixed : LocationClass::Other;
}

/// The handle of the request's object, with the object's file record.
void PrepareHandle(CPluginFileNameHandle& handle, const EngineCallbackContext& context) {
  handle.SetObjectName(context.request->key, context.request->wideName, context.task);
  handle.PushFileRecord(context.request->fileRecord);
}

void PrepareRequest(IPWH_TaskWrap& task, ObjectScanRequest& request) {
  if (request.locationClass == LocationClass::Unknown) {
    request.locationClass = ClassifyLocation(task, request.wideName);
  }
  UpperCaseName(request);
  request.reportedMembers = 0;
  request.engineUnpacking = true;
  request.key = request.narrowName;

  const HiveDbManager& database = GetHiveDbManager();
  // These tasks still get a record, made without looking the object up, so the later steps find
  // `fileRecord` non-null.
  if (task.TaskHookL() || !database.IsReady()) {
    request.fileRecord = std::make_shared<HiveDbRecord>(database);
    return;
  }
  CPluginFileNameHandle named;
  named.SetObjectName(request.key, request.wideName, &task);
  request.fileRecord = OpenObjectFileRecord(task.GetAuxNameRecord(), request, named);
}

/// That the last engine skipped an object must not hide what an earlier one found or failed at.
ScanResult WithoutHidingFindings(ScanResult result, const ObjectScanRequest& request) {
  // Only `Skipped` is ever replaced. If the request is both aborted and handled, the abort wins
  // and the result is `Failed`.
  if (result != ScanResult::Skipped) return result;
  if (request.aborted) return ScanResult::Failed;
  return request.handled ? ScanResult::Scanned : result;
}

}  // namespace

// Tries the object as a container first and as a plain file only when that path answers
// `NotHandled`. The steps after the scan log it, offer its record upstream and finish the record,
// in that order.
ObjectScanOutcome CScannerManager::ScanObject(EngineId selector, EngineCallbackContext& context) {
  IPWH_TaskWrap& task = *context.task;
  ObjectScanRequest& request = *context.request;
  const ThreadScanContext threadContext(&task, &request);
  ++g_scanTotals.filesScanned;
  const PerfTimer timer;
  // A task that reports members hears of the object from the container scan.
  ObjectScanOutcome outcome{ScanResult::Failed, !(task.GetScanFlags() & VQSM_SCAN_REPORT_MEMBERS)};
  // An object without a wide name counts as scanned but returns `Failed` before its request is
  // prepared.
  if (!request.wideName) return outcome;

  PrepareRequest(task, request);
  // Runs on each return from here on, and after `keepName` is destroyed, since locals are
  // destroyed in reverse order. The record must therefore not be needed beyond this function
  // through the request.
  const ScopeExit end([&] {
    request.fileRecord.reset();
    CountAbort(task, request);
  });
  const KeepObjectName keepName(request);

  std::optional<ScanResult> result = ScanResult::NotHandled;
  if (task.IsArchiveScanningEnabled()) result = ScanWithContainers(selector, context);
  // An empty result does not compare equal to `NotHandled`, so a container scan that failed
  // outright is not repeated as a plain file scan.
  const bool asPlainFile = result == ScanResult::NotHandled;
  if (asPlainFile) result = ScanPlainFile(selector, context);
  // The outcome is still the initial `Failed`, and the record is neither queued nor finished.
  if (!result) return outcome;

  task.LogScanActivity(timer, request.fileRecord);
  if (!request.offeredUpstream) QueueUpstreamFile(request.fileRecord, task, nullptr);
  GetHiveDbManager().FinishFileRecord(request.fileRecord);
  outcome.result = WithoutHidingFindings(*result, request);
  // Adds to the initial value and never clears it: a task that reports members still gets a report
  // here when the object was scanned as a plain file or settled by reputation.
  outcome.report |= asPlainFile || request.settledAtTopLevel;
  return outcome;
}

std::optional<ScanResult> CScannerManager::ScanWithContainers(EngineId selector,
                                                              EngineCallbackContext& context) {
  IPWH_TaskWrap& task = *context.task;
  ObjectScanRequest& request = *context.request;
  CPluginFileNameHandle handle;
  PrepareHandle(handle, context);
  const ListedEngineHandle listed(handle);
  const KeepObjectName keepName(request);
  const ScannedObject object{context, request, &handle, kNoParent};
  task.StartObjectTimer();

  // Asked before any container is opened, so a known good object costs no unpacking. The answer
  // stays on the request because `ScanObject` needs it for `report`.
  request.settledAtTopLevel = PreCheckReputation(object, /*topLevel=*/true);
  handle.CloseFileAccess();
  // `Scanned` rather than `NotHandled`, which would send the object on to `ScanPlainFile`.
  if (request.settledAtTopLevel) return ScanResult::Scanned;
  if ((GetSettings().ScanOffloadFlags & kOffloadContainers) && !task.HasScanFlag4000()) {
    return ScanResult::NotHandled;
  }
  return ScanContainerObject(object, {.selector = selector});
}

std::optional<ScanResult> CScannerManager::ScanPlainFile(EngineId selector,
                                                         EngineCallbackContext& context) {
  ObjectScanRequest& request = *context.request;
  CPluginFileNameHandle handle;
  PrepareHandle(handle, context);
  context.task->StartObjectTimer();
  // Set again because a container attempt may have come between `PrepareRequest` and this point.
  request.reportedMembers = 0;
  request.engineUnpacking = true;
  // Failing to open marks the request aborted and yields an empty result, which `ScanObject` turns
  // into `Failed`.
  if (!handle.Open(kNoParent, VQSM_XIO_MODE_READ, /*nested=*/false)) {
    MarkAborted(*context.task, request);
    return std::nullopt;
  }
  // Declared before `listed`, so it is destroyed after it: the handle leaves the engine list
  // before its file is closed.
  const CloseFileAccessOnExit close(handle, request.detected, request.handled);
  const ListedEngineHandle listed(handle);
  const ScannedObject object{context, request, &handle, kNoParent};
  // The alternate streams go first, while the value returned is that of the engine passes over the
  // object itself.
  ScanAlternateStreams(object, selector);
  return RunEnginePasses(object, selector);
}

}  // namespace vqsm
