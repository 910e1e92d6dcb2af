/*
 * Lets an engine scan or restore one object on behalf of another task. FillFileScanParams sets up
 * the call, OnItemFound keeps the finding and hands the owner a record of it, and OnItemRemoved
 * replaces that record with one that carries the outcome.
 */
#include "scanner/tasks/single_entry_task.h"

#include <utility>

#include "scanner/pipeline/scanned_object.h"
#include "scanner/tasks/system_scan_reports.h"

namespace vqsm {

void CZUVESingleEntryTask::FillFileScanParams(ZnaseScanFileParams& params, bool extended) {
  if (entry_.context) params.path = entry_.context->request->narrowName;
  params.engineFlags = VQSM_SE_FLAGS_EVERY_AREA | (extended ? VQSM_SE_FLAG_EXTENDED : 0);
  if (entry_.mode != SingleEntryMode::SecondGeneration) {
    // The owner's hook names flags to take out. The rest is kept in engineFlags_, so that
    // MakeCurrentItem describes a finding with the flags put into params.
    params.engineFlags &= ~entry_.owner.TaskHookM();
    engineFlags_ = params.engineFlags;
    return;
  }
  params.action = VQSM_SYSTEM_ACTION_REMOVE;
  if (!keptItem_) return;
  params.targetValue = keptItem_->value;
  params.engineFlags = engineFlags_;
}

std::unique_ptr<SystemScanItemRecord> CZUVESingleEntryTask::MakeCurrentItem(
    const ZnaseItem& item) const {
  return std::make_unique<SystemScanItemRecord>(SystemScanItemRecord{
      .detection = FillDetectionBlock(item, engineFlags_, IsSecondGenerationEngine()),
      .plugin = &entry_.plugin,
  });
}

bool CZUVESingleEntryTask::OnItemFound(const ZnaseItem& item) {
  if (!entry_.context) return false;
  ObjectScanRequest& request = *entry_.context->request;
  ZnaseItem& kept = keptItem_.emplace(item);
  if (NoteFullName(entry_.owner, request, entry_.file)) kept.objectName = request.narrowName;
  kept.flags |= VQSM_ITEM_SINGLE_ENTRY;
  entry_.owner.SetCurrentItem(MakeCurrentItem(kept));
  return false;
}

void CZUVESingleEntryTask::OnItemRemoved(bool removed) {
  if (!keptItem_) return;
  // The first record went to the owner with its unique_ptr, so a new one is built from the kept
  // item.
  auto item = MakeCurrentItem(*keptItem_);
  item->removed = removed;
  item->removalFailed = !removed;
  entry_.owner.SetCurrentItem(std::move(item));
}

bool CZUVESingleEntryTask::OnScanProgress(const ZnaseProgress& /*event*/) {
  // Without a context there is no deadline, and the scan is never stopped from here.
  if (!entry_.context || !entry_.context->deadline.HasPassed()) return false;
  entry_.owner.MarkScanIncomplete();
  return true;
}

std::unique_ptr<ISystemScanClient> CreateSingleEntryTask(const SingleEntry& entry) {
  return std::make_unique<CZUVESingleEntryTask>(entry);
}

}  // namespace vqsm
