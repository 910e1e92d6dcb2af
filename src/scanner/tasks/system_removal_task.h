/// Has the system-scan engine remove an infection that another task found in one of its objects.
/// It lives for one run of the engine, on the owning task's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "scanner/tasks/system_scan_task.h"

namespace vqsm {

/// Progress and counters go to the owner, the result into the object's request.
class CSystemRemoval final : public CZUVESystemScanTask {
 public:
  /// `disinfected`: an engine has already cleaned the object itself.
  CSystemRemoval(IPWH_TaskWrap& owner, ObjectScanRequest& object, ActionCode action,
                 bool disinfected);

  /// Names the infection.
  void SetTarget(std::string_view name);

  /// What the engine did, cleaning or deleting; none while it has found no item.
  std::optional<ActionCode> RemovalStatus() const { return status_; }
  /// True when any item could not be removed.
  bool HasFailed() const { return failed_; }
  /// Of the last item that was stored; 0 for none.
  uint32_t StoredQuarantineId() const { return storedId_; }

  TaskType GetTaskType() const override { return TaskType::Removal; }
  uint32_t GetTaskId() const override { return owner_.GetTaskId(); }
  bool ReportEnd(bool /*failed*/) override { return false; }

  bool IsSecondGenerationEngine() const override { return true; }
  uint32_t GetScanMode() const override { return VQSM_ENGINE_ID_SYSTEM; }
  bool ScansSystem() const override { return true; }

  void FillSystemScanParams(ZnaseScanSystemParams& params) override;
  void FillFileScanParams(ZnaseScanFileParams& /*params*/, bool /*extended*/) override {}
  bool OnItemFound(const ZnaseItem& item) override;
  void OnItemRemoved(bool removed) override;
  void OnItemActionEvent(const ZnaseItem& event) override;
  bool OnScanProgress(const ZnaseProgress& event) override;
  bool QuarantinesItems() const override { return Cleans() || owner_.GetItemCopyFlag(); }
  bool QuarantineItem(const ZnaseItem& item, const QuarantineContent& content,
                      const CPluginDllWrap& plugin) override;

 private:
  void ReportQuarantineFailure(uint32_t /*error*/) override {}
  bool Cleans() const { return action_ == ActionCode::Clean; }

  IPWH_TaskWrap& owner_;
  ObjectScanRequest& object_;
  const ActionCode action_;
  std::string target_;
  std::optional<CCancelTask> ownNode_;  ///< For an owner that has none.
  SystemScanCounters lastCounters_{};
  bool rebootNeeded_ = false;
  bool failed_ = false;
  std::optional<ActionCode> status_;
  uint32_t storedId_ = 0;
};

}  // namespace vqsm
