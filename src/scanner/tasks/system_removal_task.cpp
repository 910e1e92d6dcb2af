/*
 * Drives one removal run of the system-scan engine for an object of another task. The target text
 * must be set before FillSystemScanParams copies it. During the run, item events build up the
 * object's result, while progress events pass the growth of the counters to the owner and return
 * its cancellation to the engine.
 */
#include "scanner/tasks/system_removal_task.h"

#include <span>

#include "scanner/tasks/system_scan_reports.h"

namespace vqsm {
namespace {

constexpr uint32_t kAreaLeftOut = 0x2;
constexpr uint32_t kRemovalFlags = (VQSM_SE_FLAGS_EVERY_AREA & ~kAreaLeftOut) |
                                   VQSM_SE_FLAG_EXTENDED | VQSM_SE_FLAG_SYSTEM_MALWARE;
constexpr size_t kMaxTargetLength = 62;

/// The engine tells totals; the owner adds up.
TaskStatistics Growth(const SystemScanCounters& before, const SystemScanCounters& now) {
  // If reportedObjects goes from 0 to 10 and then to 14, the owner gets 10 and then 4, which add
  // up to the engine's 14.
  TaskStatistics growth{
      .reportedObjects = now.reportedObjects - before.reportedObjects,
      .countedObjects = now.countedObjects - before.countedObjects,
      .disinfectedObjects = now.disinfectedObjects - before.disinfectedObjects,
      .deletedObjects = now.deletedObjects - before.deletedObjects,
      .renamedObjects = now.renamedObjects - before.renamedObjects,
      .failures = now.failures - before.failures,
      .percent = static_cast<uint16_t>(now.percent - before.percent),
      .hundredths = static_cast<uint16_t>(now.hundredths - before.hundredths),
  };
  for (size_t i = 0; i < std::size(growth.engineCounters); ++i) {
    growth.engineCounters[i] = now.engineCounters[i] - before.engineCounters[i];
  }
  return growth;
}

}  // namespace

CSystemRemoval::CSystemRemoval(IPWH_TaskWrap& owner, ObjectScanRequest& object, ActionCode action,
                               bool disinfected)
    : owner_(owner), object_(object), action_(action) {
  markA_ = disinfected;
  cancelNode_ = owner.TaskHookB();
  // OnScanProgress reads the node without a null check, so an owner without one gets a node that
  // lives in this object.
  if (!cancelNode_) cancelNode_ = &ownNode_.emplace();
}

void CSystemRemoval::SetTarget(std::string_view name) {
  target_ = name.substr(0, kMaxTargetLength);
}

void CSystemRemoval::FillSystemScanParams(ZnaseScanSystemParams& params) {
  engineFlags_ = kRemovalFlags;
  if (Cleans()) engineFlags_ |= VQSM_SE_FLAG_CLEAN;
  if (object_.utf8Name) engineFlags_ |= VQSM_SE_FLAG_UTF8_NAMES;
  params.action = VQSM_SYSTEM_ACTION_REMOVE;
  params.engineFlags = engineFlags_;
  CopyTruncated(params.targetText, target_);
  params.targetPath = object_.narrowName;
}

bool CSystemRemoval::OnItemFound(const ZnaseItem& item) {
  KeepItem(item);
  return true;
}

void CSystemRemoval::OnItemRemoved(bool removed) {
  // One failure sticks: the outcomes true, false, true give Succeeded, Failed, Failed.
  failed_ |= !removed;
  object_.actionResult = failed_ ? ActionResult::Failed : ActionResult::Succeeded;
  if (rebootNeeded_) object_.rebootNeeded = true;
  // The status is set after a failed removal too; HasFailed tells the two apart.
  status_ = markA_ || owner_.TaskHookY() ? ActionCode::Clean : ActionCode::Delete;
}

void CSystemRemoval::OnItemActionEvent(const ZnaseItem& event) {
  rebootNeeded_ |= event.actionCode == VQSM_SE_ACTION_REBOOT_NEEDED;
}

bool CSystemRemoval::OnScanProgress(const ZnaseProgress& event) {
  if (const SystemScanCounters* counters = CountersOf(event)) {
    markA_ |= counters->disinfectedObjects != 0;
    // The growth must be taken before lastCounters_ is overwritten, or it would be zero. The
    // throttle limits only the events sent below, not the merging.
    owner_.MergeStatistics(Growth(lastCounters_, *counters));
    lastCounters_ = *counters;
    if (throttle_.Passes()) {
      owner_.SendScanEvent(*g_hostConnector, {.name = TextOrEmpty(event.objectName),
                                              .kind = ObjectKind::File,
                                              .flags = kEventRemovalProgress});
    }
  }
  return cancelNode_->cancelled;
}

bool CSystemRemoval::QuarantineItem(const ZnaseItem& item, const QuarantineContent& content,
                                    const CPluginDllWrap& plugin) {
  if (!CZUVESystemScanTask::QuarantineItem(item, content, plugin)) return false;
  // KeepItem clears quarantineId_ for the next item, while storedId_ keeps the last one that was
  // stored.
  storedId_ = quarantineId_;
  return true;
}

}  // namespace vqsm
