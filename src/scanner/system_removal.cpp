// Hands a file engine's detection to the system-scan engine, which removes the whole infection.
#include <optional>
#include <string>
#include <variant>

#include "engines/kmt_plugin.h"
#include "host/util/file_objects.h"
#include "host/util/file_system.h"
#include "host/util/long_paths.h"
#include "host/util/sys_inf_locker.h"
#include "host/util/text.h"
#include "scanner/pipeline/file_operations.h"
#include "scanner/scanner_manager.h"
#include "scanner/tasks/current_item.h"
#include "scanner/tasks/on_demand_task.h"
#include "scanner/tasks/system_removal_task.h"

namespace vqsm {
namespace {

// What the connector is to do with a system-wide infection.
constexpr uint32_t kRemoveEntry = 0x1;
// Added to the removal bit, never sent alone: 0x1 | 0x2 gives 0x3.
constexpr uint32_t kQuarantineEntry = 0x2;

/// The task must have a report.
std::optional<ZnaseItem> TranslateFrontReport(KmtPlugin& engine, const IPWH_TaskWrap& task,
                                              const ObjectScanRequest& request) {
  // Only the first report is translated, even when the task holds several.
  const TaskReportEntry& report = task.FrontReport();
  return engine.TranslateInfection({
      .path = request.narrowName,
      .utf8Path = request.utf8Name,
      .text = report.text.c_str(),
      .inMember = request.engineValue != kNoParent,
      .engineId = EngineIdOf(report.plugin),
      .baseFlags = task.GetResultStatusBase(),
  });
}

// Describes the infection by the names that the engine translated and by the object's own name,
// then sends it as a single entry with the task's token. The texts are cut to the size of the
// entry's fields.
bool AskConnectorToRemove(const IPWH_TaskWrap& task, const ObjectScanRequest& request,
                          ActionCode action, const ZnaseItem& item) {
  SystemScanDetection entry{
      .flags = VQSM_FINDING_COOKIE | VQSM_FINDING_SECOND_GENERATION | VQSM_FINDING_SYSTEM_MALWARE,
      .engineFlags = VQSM_SE_FLAGS_EVERY_AREA | VQSM_SE_FLAG_EXTENDED | VQSM_SE_FLAG_SYSTEM_MALWARE,
  };
  CopyTruncated(entry.family, FieldText(item.family));
  CopyTruncated(entry.engineText, FieldText(item.engineText));
  CopyTruncated(entry.objectName, FieldText(request.narrowName));
  // Cleaning without the item copy flag sends 0x3, remove and quarantine. Cleaning with the flag,
  // or any other action, sends 0x1.
  const bool quarantined = action == ActionCode::Clean && !task.GetItemCopyFlag();
  return ReportSingleEntry(*g_hostConnector, /*cookie=*/false,
                           kRemoveEntry | (quarantined ? kQuarantineEntry : 0),
                           task.GetImpersonationToken(), entry);
}

// None without targets, and also when the first target is not a narrow string; later targets are
// not looked at.
std::optional<std::string> FirstNarrowTarget(const CPWH_OD_TaskWrap& task) {
  const auto targets = task.GetTargets();
  if (!targets || targets->empty()) return std::nullopt;
  const auto* name = std::get_if<std::string>(&targets->front());
  return name ? std::optional(*name) : std::nullopt;
}

// A name that does not convert as UTF-8 is read as ANSI, even when the scan flags announce UTF-8.
std::wstring WideTarget(const IPWH_TaskWrap& task, const std::string& name) {
  std::wstring wide;
  if ((task.GetScanFlags() & VQSM_SCAN_UTF8) && Utf8ToWide(name, wide)) return wide;
  return AnsiToWide(name);
}

/// The engine removes what bears the name by now, whose place another file may have taken: that one
/// is only scanned. Where the name leads nowhere, the engine still removes the rest of the
/// infection.
bool TakesTheLockedFilesPlace(const std::wstring& path, const SysInfNote& locked) {
  // Without a recorded identity there is nothing to compare, so the removal goes ahead.
  if (!locked.identity) return false;
  // A file that was changed since is scanned too: the detection may no longer hold for it.
  const CheckedHandle found = OpenAtItsName(path, locked.identity);
  // Without a recorded stamp, a file that is still there counts as changed.
  const bool unchanged = found && locked.stamp && GetOpenObjectStamp(found.Get()) == locked.stamp;
  // With an identity recorded, a missing path gives false and the removal runs, while an existing
  // file with a different stamp gives true and is scanned.
  return !unchanged && GetWidePathKind(ToFileSystemPath(path)) != PathKind::Missing;
}

}  // namespace

// Rebuilds the detection from the note that was kept with the lock, lets the system engine act on
// it, and sends the object's result before the end report. Each early false comes before the task
// has been told anything, so the caller can still scan the target in the ordinary way.
bool CScannerManager::RunPreScanRemoval(CPWH_OD_TaskWrap& task) {
  const std::optional<std::string> name = FirstNarrowTarget(task);
  SysInfNote note;
  uint32_t storedScope = 0;
  if (!name || !GetSysInfLocker().Unlock(*name, note, storedScope)) return false;
  const std::wstring path = WideTarget(task, *name);
  if (TakesTheLockedFilesPlace(path, note)) return false;

  // A scope other than zero starts the result as succeeded and limits the removal below to the
  // item; zero starts it as failed.
  const bool disinfected = storedScope != 0;
  ObjectScanRequest request(path.c_str());
  request.actionResult = disinfected ? ActionResult::Succeeded : ActionResult::Failed;
  // Must precede the removal, which takes its target from the task's first report.
  task.PostEngineMessage(disinfected, request, note.plugin, note.code, note.flags, note.text);

  ActionOutcome outcome{.action = task.GetDefaultAction()};
  RemoveThroughSystemEngine(task, request, outcome.action, disinfected, outcome);
  // Success is read from the request, not from the removal's return value: a failed engine run has
  // set it to failed, and otherwise the value chosen above stands.
  outcome.succeeded = request.actionResult == ActionResult::Succeeded;
  request.permissionFlags = VQSM_PERMIT_CLEAN | VQSM_PERMIT_DELETE;
  // Quarantine is permitted only when the removal stored something, as an id of zero means that
  // nothing was.
  if (outcome.itemResult != 0) request.permissionFlags |= VQSM_PERMIT_QUARANTINE;
  BuildDetectionReport(outcome, task, request, kNoParent);

  task.ReportObjectResult(*g_hostConnector, request);
  task.ReportFinished(*g_hostConnector, /*failed=*/false);
  return true;
}

// Runs the engine with a removal task built around the caller's task and request. False without
// touching the request's result when there is no engine or the first report cannot be translated;
// a run that fails marks the request as failed.
bool CScannerManager::RemoveThroughSystemEngine(IPWH_TaskWrap& task, ObjectScanRequest& request,
                                                ActionCode action, bool itemScope,
                                                ActionOutcome& outcome) {
  KmtPlugin* engine = SystemScanPlugin();
  if (!engine) return false;
  outcome.itemResult = 0;
  CSystemRemoval removal(task, request, action, itemScope);
  // Without a report the engine still runs, but no target is set.
  if (task.HasReports()) {
    const std::optional<ZnaseItem> item = TranslateFrontReport(*engine, task, request);
    if (!item) return false;
    removal.SetTarget(FieldText(item->family));
  }

  // Read before the run, because a failure overwrites it and the statistics check below needs the
  // earlier value.
  const bool cleanedBefore = request.actionResult == ActionResult::Succeeded;
  const bool removed = engine->RunSystemScan(removal) && !removal.HasFailed();
  outcome.itemResult = removal.StoredQuarantineId();
  // Set after a failed run too: it tells that the engine was run, not that it succeeded.
  request.removalFlag = true;
  if (removed) {
    // The caller's action stands when the engine gives no status of its own.
    outcome.action = removal.RemovalStatus().value_or(outcome.action);
  } else {
    request.actionResult = ActionResult::Failed;
  }
  // The engine's counters, which the task has taken over, include this object.
  if (action == ActionCode::Clean && !cleanedBefore) task.SuppressStatistics();
  return removed;
}

bool CScannerManager::RunSingleEntryFromReport(IPWH_TaskWrap& task, ObjectScanRequest& request,
                                               ActionCode action, ActionOutcome& outcome) {
  KmtPlugin* engine = SystemScanPlugin();
  if (!engine || !task.HasReports()) return false;
  const std::optional<ZnaseItem> item = TranslateFrontReport(*engine, task, request);
  if (!item) return false;
  outcome.itemResult = 0;
  // Reached only once the infection has been translated, so the false answers above leave the task
  // and the outcome as they were.
  task.OnObjectActionResult(/*acting=*/false);
  return AskConnectorToRemove(task, request, action, *item);
}

}  // namespace vqsm
