// Which action a detected object gets: the task's own choice, or that of the action tables.

#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

constexpr uint32_t kSecondProbeKey = 2;

/// None for a task that the tables have no say in.
std::optional<int32_t> GetActionOriginKey(const IPWH_TaskWrap& task) {
  if (task.GetTaskType() != TaskType::OnDemand) return std::nullopt;
  return task.IsFolderListPass() ? kOriginRunningProgram : kOriginAny;
}

/// None also for an object that cannot be read.
std::optional<ActionKeys> MakeProbe(const ScannedObject& object) {
  const std::optional<int32_t> origin = GetActionOriginKey(object.Task());
  if (!origin || object.SniffFormat() == ObjectFormat::Unknown) return std::nullopt;
  // The value of `Other` is the wildcard's: a rule for mail stores would hit every ordinary file.
  const ObjectFormat format = object.Request().objectFormat;
  return ActionKeys{static_cast<uint32_t>(*origin), kSecondProbeKey,
                    format == ObjectFormat::Other ? 0 : static_cast<uint32_t>(format)};
}

ActionCode ActionOfRule(uint32_t word, ActionCode otherwise) {
  return WithoutReportOnly(word == kAnyValue ? otherwise : static_cast<ActionCode>(word));
}

}  // namespace

ActionRule CScannerManager::LookUpActionRule(const IPWH_TaskWrap& task, const ActionKeys& probe) {
  const bool runningProgram = task.IsFolderListPass();
  const std::lock_guard lock(actionTablesLock_);
  const std::span<const ActionRule> rules =
      (runningProgram ? actionTables_.runningPrograms : actionTables_.otherObjects).Rules();
  const std::optional<size_t> index = FindBestActionRule(rules, probe);
  return index ? rules[*index] : ActionRule{kAnyValue, kAnyValue, probe};
}

ActionCode CScannerManager::DecidePrimaryAction(const ScannedObject& object) {
  IPWH_TaskWrap& task = object.Task();
  task.SetDecisionValue(0);
  if (!task.HasReports() && task.HasCurrentItem()) return WithoutReportOnly(task.GetForcedAction());
  if (!task.UsesActionTable()) return WithoutReportOnly(task.GetDefaultAction());

  const std::optional<ActionKeys> probe = MakeProbe(object);
  if (!probe) return ActionCode::None;
  object.Request().originKey = static_cast<int32_t>(probe->front());
  return ActionOfRule(LookUpActionRule(task, *probe).primaryAction, task.GetDefaultAction());
}

ActionCode CScannerManager::DecideSecondaryAction(const ScannedObject& object) {
  IPWH_TaskWrap& task = object.Task();
  task.SetDecisionValue(0);
  if (const std::optional<ActionCode> own = task.SetKeepAlive()) return WithoutReportOnly(*own);
  if (!task.UsesActionTable()) return WithoutReportOnly(task.GetDefaultAction());

  const std::optional<ActionKeys> probe = MakeProbe(object);
  if (!probe) return ActionCode::None;
  const ActionCode action =
      ActionOfRule(LookUpActionRule(task, *probe).secondaryAction, ActionCode::None);
  const bool quarantines = task.ShouldQuarantineAsSecondaryAction(object.Request());
  return quarantines && action == ActionCode::Rename ? ActionCode::Delete : action;
}

}  // namespace vqsm
