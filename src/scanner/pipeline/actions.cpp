// After the last engine a detection becomes an outcome: the object is handed to the system-scan
// engine for removal, deleted, renamed or left where it is, and its report is built.

#include "engines/file_name_handle.h"
#include "engines/kmt_plugin.h"
#include "host/settings/settings.h"
#include "host/util/name_matching.h"
#include "host/util/sys_inf_locker.h"
#include "records/upstream/upstream.h"
#include "scanner/model/scan_totals.h"
#include "scanner/pipeline/file_operations.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

// In the setting `SystemScanMalware`: what becomes of a system-wide infection in a running program.
constexpr uint32_t kLockForLaterRemoval = 0x10;
constexpr uint32_t kRemoveAtOnce = 0x20 | 0x40;

bool IsCleanOrDelete(ActionCode action) {
  return action == ActionCode::Clean || action == ActionCode::Delete;
}

void CloseObject(const ScannedObject& object) {
  if (object.handle) object.handle->CloseFileAccess();
}

/// Before another acts on the object by its name: some systems delete or move a file only once
/// its last handle closes.
void LetGoOfObject(const ScannedObject& object) {
  if (object.handle) object.handle->TakeScannedObject();
}

SystemWideVerdict AskIfSystemWide(const ScannedObject& object, KmtPlugin* plugin) {
  const IPWH_TaskWrap& task = object.Task();
  const ObjectScanRequest& request = object.Request();
  if (!plugin || !task.IsFolderListPass() || object.IsMember() || !task.HasReports()) return {};
  uint32_t flags = VQSM_KMT_QUERY_ON_DEMAND | VQSM_KMT_QUERY_DETECTION;
  if (request.locationClass == LocationClass::LocalFixed) flags |= VQSM_KMT_QUERY_LOCAL_DRIVE;
  if (request.originKey == kOriginRunningProgram) flags |= VQSM_KMT_QUERY_RUNNING_PROGRAM;
  if (request.originKey == kOriginSecond) flags |= VQSM_KMT_QUERY_ORIGIN_2;
  return plugin->IsSystemWideInfection(request.narrowName, task.FrontReport().text.c_str(), flags);
}

/// An extension that begins with a digit is what a renaming leaves.
void SetPermissionFlags(const ScannedObject& object) {
  uint32_t& flags = object.Request().permissionFlags;
  flags = 0;
  if (object.IsMember()) return;
  const std::wstring_view extension = FindExtensionW(TextOrEmpty(object.header.wideName));
  const bool neutral = !extension.empty() && extension[0] >= L'0' && extension[0] <= L'9';
  flags = VQSM_PERMIT_CLEAN | VQSM_PERMIT_DELETE | (neutral ? 0 : VQSM_PERMIT_RENAME);
}

bool MayTakeSecondaryAction(const ObjectScanRequest& request) {
  return !request.cleanedByCopy && request.copyPossible && !request.secondaryVetoed &&
         request.secondaryAllowed;
}

bool IsSystemWideRemoval(const IPWH_TaskWrap& task, ActionCode action, bool systemWide) {
  return (GetSettings().SystemScanMalware & kRemoveAtOnce) && task.IsFolderListPass() &&
         task.HasReports() && IsCleanOrDelete(action) && systemWide;
}

bool IsRemovedBySystemEngine(const IPWH_TaskWrap& task, ActionCode action) {
  return task.GetTaskType() == TaskType::OnDemand && task.HasReports() && IsCleanOrDelete(action) &&
         ((task.GetScanFlags() & VQSM_SCAN_REMOVE_FIRST) || task.IsFolderListPass());
}

/// Of the detected object, read through a handle of its own made from the scan's, or else opened
/// by its name and found to be it. None where it cannot be had.
std::optional<OpenObjectStamp> StampOfDetected(const ScannedObject& object,
                                               const std::optional<FileIdentity>& identity) {
  if (!object.handle || !identity || !object.header.wideName) return std::nullopt;
  object.handle->HoldScannedObject();
  CheckedHandle detected = object.handle->TakeScannedObject();
  if (!detected) detected = OpenAtItsName(object.header.wideName, identity);
  return detected ? GetOpenObjectStamp(detected.Get()) : std::nullopt;
}

/// Keeps the detection for the task with which the host will ask for its removal.
void LockSystemWideInfection(const ScannedObject& object, std::string_view name) {
  const IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  request.systemWide = true;
  CopyTruncated(request.systemWideName, name);
  const TaskReportEntry& report = task.FrontReport();
  std::optional<FileIdentity> identity =
      object.handle ? object.handle->GetScannedIdentity() : std::nullopt;
  const std::optional<OpenObjectStamp> stamp = StampOfDetected(object, identity);
  GetSysInfLocker().Lock(
      request.narrowName,
      {report.code, report.flags, report.text, report.plugin, std::move(identity), stamp},
      task.GetItemScopeFlag());
}

/// The engine is told only the object's name. A member is known by its container's.
bool LeadsToScannedObject(const ScannedObject& object) {
  if (object.IsMember()) return true;
  return object.header.wideName && object.handle &&
         IsStillAtItsName(object.header.wideName, object.handle->GetScannedIdentity());
}

bool IsVetoed(const ScannedObject& object, KmtPlugin* plugin) {
  const ObjectScanRequest& request = object.Request();
  if (!plugin || object.Task().HasScanFlag4000() || !object.Task().AllowsAction()) return false;
  return plugin->InvokeDynamicMethod1(request.narrowName, request.utf8Name).value_or(0) != 0;
}

/// A mail store holds much besides the detection, and a member is no file of its own.
bool IsExpendable(const ScannedObject& object) {
  const ObjectScanRequest& request = object.Request();
  return !object.IsMember() && object.header.wideName &&
         request.objectFormat != ObjectFormat::Unknown &&
         request.objectFormat != ObjectFormat::MailStore &&
         request.topLevelFormat != ObjectFormat::MailStore;
}

bool DeleteOrRename(const ScannedObject& object, ActionCode action, FileHandleId file,
                    bool vetoed) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  const bool deletes = action == ActionCode::Delete;
  if (deletes && task.HasScanFlag4000()) return object.IsMember() && task.IsActionHooked(file);
  if (vetoed || !IsExpendable(object)) return false;

  const FileActionResult result = (deletes ? DeleteDetectedObject : RenameDetectedObject)(
      object.header.wideName, object.handle ? object.handle->GetScannedIdentity() : std::nullopt,
      object.handle ? object.handle->TakeScannedObject() : CheckedHandle(), request.locationClass,
      task);
  request.rebootNeeded |= result == FileActionResult::DoneAtRestart;
  return result != FileActionResult::Failed;
}

}  // namespace

void CScannerManager::ProcessObjectActions(const ScannedObject& object) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  if (request.engineWithdrew) {
    task.ResetItemState();
    request.detected = false;
  }
  task.BeginObjectActions();
  request.preCleanCopy.reset();
  if (!request.detected) return LetGoOfObject(object);

  ++g_scanTotals.filesDetected;
  const SystemWideVerdict verdict = AskIfSystemWide(object, SystemScanPlugin());
  const std::optional<ActionCode> imposed =
      task.QueryObjectDecision(request.locationClass, verdict.systemWide);
  const bool forQuarantine =
      task.GetItemCopyFlag() || task.ShouldQuarantineAsSecondaryAction(request);
  if (forQuarantine) request.actionResult = ActionResult::Failed;
  const bool decides = !imposed && !object.IsMember() && object.handle && !verdict.systemWide;
  const ActionCode primary =
      decides ? DecidePrimaryAction(object) : imposed.value_or(ActionCode::None);
  SetPermissionFlags(object);

  ActionOutcome outcome{.action = DecideFinalAction(object, primary)};
  const bool taken = OfferToSystemEngine(object, primary, verdict, outcome);
  task.OnObjectActionResult(true);
  PerformAction(object, outcome.action, /*leftToOthers=*/forQuarantine || taken);
  LetGoOfObject(object);

  outcome.succeeded = request.actionResult == ActionResult::Succeeded;
  BuildDetectionReport(outcome, task, request, object.parent);
  UpstreamOnDetection(request.fileRecord, task, primary, verdict.systemWide, request,
                      object.parent);
}

ActionCode CScannerManager::DecideFinalAction(const ScannedObject& object, ActionCode primary) {
  IPWH_TaskWrap& task = object.Task();
  const ObjectScanRequest& request = object.Request();
  if (request.copyStep) task.OnActionStep();
  const bool cleans = primary == ActionCode::Clean;
  if (cleans && request.actionResult != ActionResult::Failed) return primary;
  task.OnActionStep();
  return cleans && MayTakeSecondaryAction(request) ? DecideSecondaryAction(object) : primary;
}

bool CScannerManager::OfferToSystemEngine(const ScannedObject& object, ActionCode primary,
                                          const SystemWideVerdict& verdict,
                                          ActionOutcome& outcome) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  if (IsSystemWideRemoval(task, primary, verdict.systemWide)) {
    LetGoOfObject(object);
    outcome.removedBySystemEngine = RunSingleEntryFromReport(task, request, primary, outcome);
    if (outcome.removedBySystemEngine) outcome.action = ActionCode::None;
    return false;
  }
  if (IsRemovedBySystemEngine(task, primary)) {
    // Held until its name is found to lead to it, so that no new file can take its inode number
    // meanwhile, and let go before the engine acts on that name.
    if (object.handle) object.handle->HoldScannedObject();
    CloseObject(object);
    task.NotifyObjectDone();
    const bool leadsToIt = LeadsToScannedObject(object);
    LetGoOfObject(object);
    const bool removed = leadsToIt && RemoveThroughSystemEngine(task, request, primary,
                                                                task.GetItemScopeFlag(), outcome);
    if (removed) request.actionResult = ActionResult::Succeeded;
    return removed;
  }
  if (verdict.systemWide && (GetSettings().SystemScanMalware & kLockForLaterRemoval)) {
    LockSystemWideInfection(object, verdict.name);
  }
  return false;
}

void CScannerManager::PerformAction(const ScannedObject& object, ActionCode action,
                                    bool leftToOthers) {
  const IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  if (action == ActionCode::Delete || action == ActionCode::Rename) {
    const FileHandleId file = object.File();
    if (object.handle && !leftToOthers) object.handle->HoldScannedObject();
    CloseObject(object);
    const bool vetoed = IsVetoed(object, SystemScanPlugin());
    if (leftToOthers) return;
    const bool done = DeleteOrRename(object, action, file, vetoed);
    request.actionResult = done ? ActionResult::Succeeded : ActionResult::Failed;
  } else if (action == ActionCode::None && !leftToOthers && task.HasReports() &&
             task.AllowsAction()) {
    const uint32_t mildest = task.FrontReportFlag() ? 0 : VQSM_FOLLOW_UP_CLEAN;
    const bool deletable = AskSystemEngineForAdvice(task, request) == VQSM_KMT_ADVICE_ALLOW;
    request.followUpCode = deletable ? uint32_t{VQSM_FOLLOW_UP_DELETE} : mildest;
  }
}

void CScannerManager::TerminateDetectedProcesses(ObjectScanRequest& request, IPWH_TaskWrap& task) {
  const uint32_t taskProcess[] = {task.TaskHookP()};
  KmtPlugin* plugin = SystemScanPlugin();
  for (const uint32_t id : request.processIds.empty() ? taskProcess : request.processIds) {
    if (plugin && plugin->InvokeDynamicMethod7(L"", id)) continue;
    const HandleHolder process(OpenProcess(PROCESS_TERMINATE, FALSE, id));
    if (process && TerminateProcess(process.Get(), 0)) request.processesTerminated = true;
  }
}

}  // namespace vqsm
