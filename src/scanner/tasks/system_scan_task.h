/// The scan of the system as a whole, with the removal and quarantining of what it finds. A task
/// belongs to the thread that runs it; others reach it only through its cancel node.
#pragma once

#include <cstdint>
#include <optional>

#include "engines/system_scan_client.h"
#include "host/util/impersonation.h"
#include "scanner/tasks/base_task.h"
#include "scanner/tasks/progress_throttle.h"

namespace vqsm {

/// Something that the engine did about an item, or a failure to quarantine one.
struct ItemActionRecord {
  static constexpr uint32_t kQuarantineError = 0x10000;   ///< `detail` is the library's error.
  static constexpr uint32_t kQuarantineFailed = 0x10001;  ///< Without an error of the library's.

  uint32_t taskId;
  uint32_t code;  ///< One of the above, or the engine's action code.
  uint32_t detail;
};

/// A task that receives the events of system-scan engines.
class CSystemScanTask : public CPWH_TaskWrap, public ISystemScanClient {
 public:
  TaskType GetTaskType() const override { return TaskType::SystemScan; }
  bool IsSandboxEnabled() const override { return false; }
  uint32_t GetObjectCopyKind() const override { return kCopyWithFileDetails; }
  bool HasScanFlag200000() const override { return true; }
  bool ReportObjectResult(CPWHConnector&, ObjectScanRequest&) override { return false; }

  IPWH_TaskWrap& AsTask() override { return *this; }
  virtual bool IsSecondGenerationEngine() const = 0;
  /// An engine runs when its generation is among these bits.
  virtual uint32_t GetScanMode() const = 0;

 protected:
  /// The last item that was found. Its object name is the engine's, and ends with the event.
  std::optional<ZnaseItem> keptItem_;
  uint32_t engineFlags_ = 0;  ///< With which the engine was last called.
};

class CZUVESystemScanTask : public CSystemScanTask, public ISystemScanRun {
 public:
  bool Init(const SystemScanRequest& request, CCancelTask& node, const SystemScanOptions& options);
  /// True when the task is only to report its end.
  bool EndsAtOnce() const { return (request_.runOption & SystemScanRequest::kEndAtOnce) != 0; }
  virtual bool ReportEnd(bool failed);
  CCancelTask* GetCancelNode() const { return cancelNode_; }

  // What the engine's counters have shown so far: a disinfection, a deletion, a failure.
  bool GetProgressMarkA() const { return markA_; }
  bool GetProgressMarkB() const { return markB_; }
  bool GetProgressMarkC() const { return markC_; }

  uint32_t GetTaskId() const override { return request_.taskId; }
  ActionCode GetDefaultAction() const override { return static_cast<ActionCode>(request_.action); }
  bool HasScanFlag40000000() const override { return true; }
  bool HasScanFlag80000000() const override { return true; }

  bool IsSecondGenerationEngine() const override { return generation_ == EngineGeneration::Second; }
  uint32_t GetScanMode() const override;

  ISystemScanClient& Client() override { return *this; }
  void SetEngineGeneration(EngineGeneration generation) override { generation_ = generation; }
  bool SuspendImpersonationForEngine() override;
  void ResumeImpersonationAfterEngine() override { suspension_.reset(); }
  bool ScansSystem() const override;
  bool IsTargetFile() const override;

  void FillSystemScanParams(ZnaseScanSystemParams& params) override;
  void FillFileScanParams(ZnaseScanFileParams& params, bool extended) override;
  bool OnItemFound(const ZnaseItem& item) override;
  void OnItemRemoved(bool removed) override;
  void OnItemActionEvent(const ZnaseItem& event) override;
  bool OnScanProgress(const ZnaseProgress& event) override;
  bool QuarantinesItems() const override;
  bool PrepareQuarantineBuffers(const ZnaseItem& item, ZnaseCleanParams& params,
                                QuarantineBuffers& buffers) override;
  bool QuarantineItem(const ZnaseItem& item, const QuarantineContent& content,
                      const CPluginDllWrap& plugin) override;

 protected:
  /// `error` is the quarantine library's, or 0.
  virtual void ReportQuarantineFailure(uint32_t error);
  void KeepItem(const ZnaseItem& item);

  CCancelTask* cancelNode_ = nullptr;
  uint32_t quarantineId_ = 0;  ///< Of the kept item; 0 for none.
  ProgressThrottle throttle_;
  bool markA_ = false;

 private:
  bool RemovesItems() const { return request_.action == VQSM_SYSTEM_ACTION_REMOVE; }
  bool IsTargeted() const { return RemovesItems() && request_.params.targetFlags != 0; }
  /// `outcome`: `VQSM_ITEM_REPORT_REMOVED`, `VQSM_ITEM_REPORT_FAILED` or 0.
  void ReportItem(const ZnaseItem& item, uint32_t outcome);
  void UpdateMarks(const SystemScanCounters& counters);
  /// False when the host stops meanwhile.
  bool WaitWhilePaused() const;

  SystemScanRequest request_;
  SystemScanOptions options_;
  EngineGeneration generation_ = EngineGeneration::None;
  std::optional<SavedImpersonation> suspension_;
  uint32_t progressCount_ = 0;
  bool markB_ = false;
  bool markC_ = false;
};

}  // namespace vqsm
