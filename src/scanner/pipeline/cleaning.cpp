// An engine cleans what it has found as soon as it has reported it: in place or, when the file is
// locked, in a copy that replaces the file at the next restart.

#include "engines/file_name_handle.h"
#include "engines/kmt_plugin.h"
#include "engines/object_hashes.h"
#include "host/settings/settings.h"
#include "host/util/volumes.h"
#include "records/hive/hive_db_manager.h"
#include "records/upstream/upstream.h"
#include "scanner/pipeline/file_operations.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

/// True when the engine says that the object is no longer infected. Leaves the object closed.
bool LetEngineClean(const ScannedObject& object, CPluginDllWrap& engine, bool allowed) {
  const CloseFileAccessOnExit close(*object.handle);
  const ScanResult result =
      engine.ScanObject(object.context, object.header, allowed ? VQSM_ENGINE_SCAN_CLEAN : 0,
                        object.parent, object.handle);
  if (object.Task().IsItemActionable()) return false;
  // The word of an engine that went on to fail does not count.
  if (result == ScanResult::Failed) MarkAborted(object.Task(), object.Request());
  return result != ScanResult::Failed;
}

bool MayCleanThroughCopy(const ScannedObject& object) {
  const IPWH_TaskWrap& task = object.Task();
  const ObjectScanRequest& request = object.Request();
  const bool refused =
      task.HasFileOperationHook() ? !task.IsCleanHooked() : object.handle->WasReopenRefused();
  // No file can be moved onto a stream, and a raw-access path leads past the copy to the original.
  const bool replaceable = object.header.wideName &&
                           !HasAlternateStreamName(object.header.wideName) &&
                           !task.IsRawAccessHiddenObject();
  return refused && replaceable && request.locationClass == LocationClass::LocalFixed &&
         !task.HasScanFlag4000() && !request.cleanedByCopy;
}

/// After a success the handle stays on the copy, so that the engines go on with that.
bool DisinfectThroughCopy(const ScannedObject& object, CPluginDllWrap& engine) {
  CPluginFileNameHandle& handle = *object.handle;
  ObjectScanRequest& request = object.Request();
  bool nameTaken = false;
  if (!handle.MakeDisinfectionCopy(nameTaken)) {
    if (nameTaken) request.copyPossible = false;
    return false;
  }
  if (!handle.Open(kKeepParent, VQSM_XIO_MODE_READ, /*nested=*/false) ||
      !LetEngineClean(object, engine, /*allowed=*/true) ||
      !MoveOnReboot(handle.GetWideName(), handle.GetSavedName(), ExistingTarget::Replace)) {
    handle.DiscardDisinfectionCopy();
    return false;
  }
  request.cleanedByCopy = request.rebootNeeded = request.copyStep = true;
  return true;
}

bool CleanWithAttributesCleared(const ScannedObject& object, CPluginDllWrap& engine) {
  IPWH_TaskWrap& task = object.Task();
  CPluginFileNameHandle& handle = *object.handle;
  const bool clears = task.ShouldResetAttributesBeforeDelete();
  const bool local = object.Request().locationClass == LocationClass::LocalFixed;
  if (clears && !handle.SaveAndClearAttributes(/*mayRevert=*/local, &task)) return false;
  const ScopeExit restore([&] {
    if (clears) handle.RestoreAttributes();
  });
  handle.ForgetRefusedReopen();
  return LetEngineClean(object, engine, task.AllowsCleaning()) ||
         (MayCleanThroughCopy(object) && DisinfectThroughCopy(object, engine));
}

void StoreCleanedFileHashes(const ScannedObject& object) {
  const FileRecordRef record = object.handle->GetTopFileRecord();
  if (!IsRecordOpen(record)) return;
  HiveFileHashes hashes;
  ComputeFileHashes(object.handle, object.parent, hashes, GetSettings().MaxULFileSize,
                    WantedHashes::Both);
  const HiveDbManager& database = GetHiveDbManager();
  // The rating was the infected content's; beside the new digests it would pass for current.
  database.RemoveProperty(record, HiveRecordPropertyId::Reputation);
  database.StoreFileHashes(record, hashes);
}

}  // namespace

CleaningVerdict CScannerManager::RunCleaningStep(const ScannedObject& object,
                                                 CPluginDllWrap& engine) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  request.detected = request.handled = true;
  // Whatever becomes of its name from now on, its action is to find it or nothing.
  if (object.handle) object.handle->HoldScannedObject();
  std::optional<ActionCode> action =
      task.QueryObjectDecision(request.locationClass, request.systemWide);
  if (!action && !object.IsMember() && object.handle) action = DecidePrimaryAction(object);
  UpstreamNoteTaskInfo(request.fileRecord, task, object.handle, object.parent);

  if (action != ActionCode::Clean) return CleaningVerdict::Stop;
  return object.handle && CleanObject(object, engine) ? CleaningVerdict::ScanAgain
                                                      : CleaningVerdict::NextEngine;
}

bool CScannerManager::CleanObject(const ScannedObject& object, CPluginDllWrap& engine) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  task.OnObjectActionResult(true);
  task.OnCleanAttempt();
  const bool cleaned = CleanWithAttributesCleared(object, engine);
  request.actionResult = cleaned ? ActionResult::Succeeded : ActionResult::Failed;
  object.handle->CloseFileAccess();
  CheckSecondaryActionAllowed(task, request);

  if (!object.handle->Open(kKeepParent, VQSM_XIO_MODE_READ, /*nested=*/false)) {
    MarkAborted(task, request);
  }
  if (cleaned && !request.cleanedByCopy) {
    UpstreamOnDetection(request.fileRecord, task, ActionCode::Clean, /*systemWide=*/false, request,
                        object.parent);
    StoreCleanedFileHashes(object);
  }
  return cleaned;
}

uint32_t CScannerManager::AskSystemEngineForAdvice(const IPWH_TaskWrap& task,
                                                   const ObjectScanRequest& request) const {
  KmtPlugin* plugin = SystemScanPlugin();
  if (!plugin || !task.HasReports()) return VQSM_KMT_ADVICE_ALLOW;
  const TaskReportEntry& report = task.FrontReport();
  return plugin->InvokeDynamicMethod2(report.text.c_str(), request.narrowName, report.flags)
      .value_or(VQSM_KMT_ADVICE_ALLOW);
}

void CScannerManager::CheckSecondaryActionAllowed(const IPWH_TaskWrap& task,
                                                  ObjectScanRequest& request) const {
  uint32_t advice = VQSM_KMT_ADVICE_ALLOW;
  if (task.AllowsAction()) advice = AskSystemEngineForAdvice(task, request);
  request.secondaryAllowed |= advice == VQSM_KMT_ADVICE_ALLOW;
  request.secondaryVetoed |= advice == VQSM_KMT_ADVICE_VETO;
}

}  // namespace vqsm
