// An open object meets the file engines and then the system-scan engines. What one of them finds is
// cleaned at once, if that is the action; every other action follows after the last engine.

#include "engines/file_name_handle.h"
#include "engines/plugin_policy_table.h"
#include "scanner/pipeline/file_scan_trace.h"
#include "scanner/pipeline/pre_clean_copy.h"
#include "scanner/scanner_manager.h"
#include "scanner/tasks/current_item.h"

namespace vqsm {
namespace {

/// An object that is cleaned this often and still infected is given up.
constexpr int kMaxRepeats = 30;

// One request serves a container's members in turn, so each object's passes start from here. The
// handled mark is left alone, as is the aborted one: SelectEngineUnpacking reads the first to
// learn whether something was dealt with inside the container.
void ResetForPasses(ObjectScanRequest& request) {
  request.objectStatus = ObjectStatus::None;
  request.reportPending = false;
  request.notice.announcement = Announcement::None;
  request.notice.objectStatus = ObjectStatus::None;
  request.detected = false;
  request.engineWithdrew = false;
  request.actionResult = ActionResult::None;
  request.cleanedByCopy = false;
  request.rebootNeeded = false;
  request.copyStep = false;
  // Starts out true and is withdrawn by DisinfectThroughCopy when the name for the copy is taken.
  request.copyPossible = true;
  // CheckSecondaryActionAllowed only ever adds to these two marks, so without a reset here one
  // object's advice would count for the next.
  request.secondaryAllowed = false;
  request.secondaryVetoed = false;
  request.objectFormat = ObjectFormat::Unknown;
  request.followUpCode = 0;
  request.permissionFlags = 0;
  request.originKey = kOriginAny;
}

// A selector that names an engine overrides the task's own switches. Without one, File and
// AlternateFile engines exclude each other, as both depend on the same setting.
bool IsWantedInFilePass(const CPluginDllWrap& engine, const IPWH_TaskWrap& task,
                        EngineId selector) {
  if (selector != kEveryEngine) return engine.GetEngineId() == selector;
  switch (engine.GetKind()) {
    case PluginKind::File:
      return task.AllowsEngineScan();
    case PluginKind::AlternateFile:
      return !task.AllowsEngineScan();
    case PluginKind::Sandbox:
      return task.IsSandboxEnabled();
    case PluginKind::Heuristic:
      return task.IsAdvancedHeuristicEnabled();
    default:
      return false;
  }
}

bool IsWantedInSystemPass(const CPluginDllWrap& engine, EngineId selector) {
  return engine.GetKind() == PluginKind::System &&
         (selector == kEveryEngine || engine.GetEngineId() == selector);
}

// With flags of 0 the engine is not asked to clean; that request is made by LetEngineClean alone.
ScanResult CallEngine(const ScannedObject& object, CPluginDllWrap& engine) {
  std::optional<CFileScanTrace> trace;
  if (g_traceEnginePasses) trace.emplace(object, engine.GetEngineId());
  const ScanResult result =
      engine.ScanObject(object.context, object.header, /*flags=*/0, object.parent, object.handle);
  if (trace) trace->Finish(result);
  return result;
}

/// One engine's cleaning says nothing of what an earlier engine found and could not clean.
void ConfirmCleaning(const ScannedObject& object, std::span<CPluginDllWrap* const> unsatisfied) {
  // Say engine A finds something and cannot clean it, then B cleans its own finding and the result
  // reads Succeeded. A is asked again here, and if it still finds something the result becomes
  // Failed, which also ends the loop.
  ObjectScanRequest& request = object.Request();
  for (CPluginDllWrap* engine : unsatisfied) {
    if (request.actionResult != ActionResult::Succeeded) return;
    const ScopedValue currentEngine(object.context.plugin, engine);
    if (CallEngine(object, *engine) == ScanResult::Failed) MarkAborted(object.Task(), request);
    if (object.Task().IsItemActionable()) request.actionResult = ActionResult::Failed;
  }
}

/// The object has been cleaned too often, and is infected still.
void GiveUpCleaning(const ScannedObject& object) {
  MarkAborted(object.Task(), object.Request());
  object.Task().ResetObjectResult(object.Request());
  object.Request().actionResult = ActionResult::Failed;
}

/// A large container would otherwise keep a paused task running.
void WaitWhilePaused(const ScannedObject& object) {
  IPWH_TaskWrap& task = object.Task();
  if (!object.IsMember() || task.GetTaskType() != TaskType::OnDemand) return;
  const IPWH_TaskWrap* owner = task.IsOnDemandFamily() ? task.GetOwnerTask() : nullptr;
  if (owner && owner->TaskHookB()) owner->TaskHookB()->WaitWhilePaused();
}

/// Makes a file engine's spyware message a detection, if the system-scan engine can translate it.
void DetectByEngineMessage(const ScannedObject& object) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  CPluginDllWrap* engine = nullptr;
  if (task.IsItemActionable() || !task.ProcessFrontReport(request, engine)) return;
  object.SniffFormat();
  request.detected = request.handled = true;
  if (task.GetItemCopyFlag() || task.WantsObjectCopy()) {
    MakePreCleanCopy(object, engine, PreCleanCopyKind::Detection);
  }
}

/// An object that hides is a finding even when no engine knows it.
void DetectHiddenObject(const ScannedObject& object) {
  // Runs after both passes, since a report or item from an engine already makes the object a
  // finding. Members and streams are left out.
  IPWH_TaskWrap& task = object.Task();
  if (!task.IsHiddenObject() || object.IsMember() || object.Request().inStream ||
      task.HasReportsOrItem() || !task.GetHiddenObjectKind()) {
    return;
  }
  task.ReportHiddenObject();
  ObjectScanRequest& request = object.Request();
  request.actionResult = ActionResult::Failed;
  request.detected = request.handled = true;
  MakePreCleanCopy(object, nullptr, PreCleanCopyKind::HiddenObject);
}

bool WantsSpywareItems(const IPWH_TaskWrap& task) {
  return task.HasScanFlag40000000() || task.HasScanFlag80000000();
}

}  // namespace

// The system-scan engines run only if the file engines detected nothing, and the two fallback
// detections come after both. The remaining actions are last because they need the final state of
// the request.
ScanResult CScannerManager::RunEnginePasses(const ScannedObject& object, EngineId selector) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  if (PreCheckReputation(object, /*topLevel=*/false)) return ScanResult::Scanned;
  task.OnObjectUnsettled(request, object.handle);
  if (task.IsScanSuppressed()) return ScanResult::Scanned;

  ResetForPasses(request);
  task.ResetItemState();
  task.OnEnginePassesStart(request, object.parent);
  ScanResult result =
      task.UsesFileEngines() ? RunFileEnginePass(object, selector) : ScanResult::Scanned;
  // System-scan engines go by the path, which does not lead to an object in memory.
  if (!request.detected && task.HasScanFlag200000() && !task.IsMemoryObject()) {
    const ScanResult systemResult = RunSystemEnginePass(object, selector);
    // A file engine's failure or skip is kept; the system pass can only replace a plain Scanned.
    if (result == ScanResult::Scanned) result = systemResult;
  }
  if (!request.detected && WantsSpywareItems(task)) DetectByEngineMessage(object);
  DetectHiddenObject(object);
  ProcessObjectActions(object);
  return result;
}

bool CScannerManager::IsEngineInService(const CPluginDllWrap& engine) const {
  return engine.IsListed() && engine.IsInitialized() &&
         pluginsTable_->IsPluginLoaded(engine.GetEngineId());
}

ScanResult CScannerManager::RunFileEnginePass(const ScannedObject& object, EngineId selector) {
  IPWH_TaskWrap& task = object.Task();
  WaitWhilePaused(object);
  std::optional<ScanResult> passResult;  // Once an engine has scanned the object, that stands.
  std::vector<CPluginDllWrap*> unsatisfied;
  int repeats = 0;
  // The loop header does not advance, because an engine that has cleaned the object must scan it
  // again before the next one gets its turn.
  for (CPluginDllWrap* engine = NextEngine(nullptr); engine && !task.IsCancelled();) {
    // The count runs over all engines together. After the thirtieth successful cleaning the object
    // is given up here, before another scan.
    if (repeats == kMaxRepeats) {
      GiveUpCleaning(object);
      break;
    }
    if (IsEngineInService(*engine) && engine->IsScanAvailable() &&
        IsWantedInFilePass(*engine, task, selector)) {
      const ScopedValue currentEngine(object.context.plugin, engine);
      const ScanResult result = CallEngine(object, *engine);
      if (result != ScanResult::Scanned && result != ScanResult::Skipped) {
        MarkAborted(task, object.Request());
      }
      const CleaningVerdict verdict = OnFileEngineDetection(object, *engine);
      // Leaves before the result is noted, so if the first engine to run ends the pass, it returns
      // Scanned.
      if (verdict == CleaningVerdict::Stop) break;
      if (verdict == CleaningVerdict::ScanAgain) {
        ++repeats;
        continue;
      }
      // NextEngine is the verdict both when nothing was found and when cleaning failed. An item
      // that is still actionable marks the second case, which ConfirmCleaning has to look at
      // again.
      if (task.IsItemActionable()) unsatisfied.push_back(engine);
      // Results of Failed, Scanned and Skipped in that order give Scanned; without a Scanned among
      // them the last one counts.
      if (passResult != ScanResult::Scanned) passResult = result;
    }
    engine = NextEngine(engine);
  }
  ConfirmCleaning(object, unsatisfied);
  return passResult.value_or(ScanResult::Scanned);
}

// Order matters here: the format and the copy must be taken from the object as it was found,
// before RunCleaningStep lets the engine change it.
CleaningVerdict CScannerManager::OnFileEngineDetection(const ScannedObject& object,
                                                       CPluginDllWrap& engine) {
  IPWH_TaskWrap& task = object.Task();
  if (!task.IsItemActionable()) return CleaningVerdict::NextEngine;
  object.SniffFormat();
  object.NoteFullName();
  if (task.KillsInfectedProcesses()) TerminateDetectedProcesses(object.Request(), task);
  MakePreCleanCopy(object, &engine, PreCleanCopyKind::Detection);
  return RunCleaningStep(object, engine);
}

ScanResult CScannerManager::RunSystemEnginePass(const ScannedObject& object, EngineId selector) {
  IPWH_TaskWrap& task = object.Task();
  ScanResult result = ScanResult::Scanned;
  for (CPluginDllWrap* engine = NextEngine(nullptr); engine && !task.IsCancelled();
       engine = NextEngine(engine)) {
    if (!IsEngineInService(*engine) || !IsWantedInSystemPass(*engine, selector)) continue;
    const ScopedValue currentEngine(object.context.plugin, engine);
    // Each engine overwrites the result of the one before, so the last engine called decides it,
    // unlike in the file pass.
    result = CallEngine(object, *engine);
    if (result != ScanResult::Scanned) MarkAborted(task, object.Request());
    // Only Stop is acted on. After a successful cleaning the pass moves on to the next engine
    // instead of repeating this one.
    if (OnSystemEngineDetection(object, *engine) == CleaningVerdict::Stop) break;
  }
  return result;
}

CleaningVerdict CScannerManager::OnSystemEngineDetection(const ScannedObject& object,
                                                         CPluginDllWrap& engine) {
  IPWH_TaskWrap& task = object.Task();
  if (!task.IsItemActionable()) return CleaningVerdict::NextEngine;
  object.SniffFormat();
  if (task.KillsInfectedProcesses()) TerminateDetectedProcesses(object.Request(), task);
  // The entry is reported before the cleaning step, while the task still holds the item as it was
  // detected.
  if (task.UsesItemDecision() && task.HasCurrentItem()) {
    const SystemScanDetection& item = task.GetCurrentItem()->detection;
    ReportSingleEntry(*g_hostConnector, IsCookieItem(item), /*status=*/0,
                      task.GetImpersonationToken(), item);
  }
  return RunCleaningStep(object, engine);
}

// The object counts as aborted in either case, but the task is marked with an engine error only
// when the caller says so.
void CScannerManager::OnEngineStopStatus(IPWH_TaskWrap& task, ObjectScanRequest& request,
                                         bool aborted) {
  MarkAborted(task, request);
  if (aborted) task.MarkEngineError();
}

}  // namespace vqsm
