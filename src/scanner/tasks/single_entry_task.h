/// Stands between a system-scan engine and another task while the engine scans one of that task's
/// objects, or restores one. The owner's thread makes one for each call.
#pragma once

#include <memory>

#include "scanner/tasks/system_scan_task.h"

namespace vqsm {

/// A finding becomes the owner's current item; the owner's pipeline decides what is done about it.
class CZUVESingleEntryTask final : public CSystemScanTask {
 public:
  explicit CZUVESingleEntryTask(const SingleEntry& entry) : entry_(entry) {}

  uint32_t GetTaskId() const override { return entry_.owner.GetTaskId(); }
  bool HasScanFlag40000000() const override { return entry_.owner.HasScanFlag40000000(); }
  bool HasScanFlag80000000() const override { return entry_.owner.HasScanFlag80000000(); }
  uint32_t GetObjectTimeLimit() const override { return entry_.owner.GetObjectTimeLimit(); }
  ActionCode GetDefaultAction() const override { return static_cast<ActionCode>(entry_.mode); }

  bool IsSecondGenerationEngine() const override { return entry_.secondGeneration; }
  uint32_t GetScanMode() const override { return static_cast<uint32_t>(EngineGeneration::First); }

  void FillFileScanParams(ZnaseScanFileParams& params, bool extended) override;
  bool OnItemFound(const ZnaseItem& item) override;
  void OnItemRemoved(bool removed) override;
  void OnItemActionEvent(const ZnaseItem& /*event*/) override { entry_.owner.MarkScanIncomplete(); }
  bool OnScanProgress(const ZnaseProgress& event) override;

 private:
  std::unique_ptr<SystemScanItemRecord> MakeCurrentItem(const ZnaseItem& item) const;

  const SingleEntry entry_;
};

std::unique_ptr<ISystemScanClient> CreateSingleEntryTask(const SingleEntry& entry);

}  // namespace vqsm
