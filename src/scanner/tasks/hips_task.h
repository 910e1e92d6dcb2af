/// The scan of one object for the product's behaviour monitor. Its detections and the engines'
/// messages go straight to the connector; it sends no scan event. It runs on its submitter's
/// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "scanner/tasks/on_demand_task.h"

namespace vqsm {

/// One message of an engine.
struct HipsEventRecord {
  EngineId engineId;  ///< 0 when no engine posted it.
  uint32_t taskId;
  uint32_t reserved8;
  char message[129];
  char objectName[1025];
  uint8_t reserved1166[10];
};
VQSM_PIN_SIZE(HipsEventRecord, 1176);
VQSM_PIN_OFFSET(HipsEventRecord, message, 12);
VQSM_PIN_OFFSET(HipsEventRecord, objectName, 141);

/// Makes the report of a local file offer only deletion and quarantine. No export sets it.
inline constinit std::atomic<bool> g_hipsOffersRemoval = false;

class CHipsTask final : public CPWH_OD_TaskWrap {
 public:
  /// Notes the task's run time in the file activity log.
  ~CHipsTask() override;

  /// False for a request that announces a path or a buffer and brings none.
  bool Initialise(const HipsTaskRequest& request);

  std::optional<std::vector<TargetText>> GetTargets() const override;
  bool AllowsBootRecordPolicy() const override { return false; }
  void CopyExclusions(const ExclusionList& /*exclusions*/) override {}

  TaskType GetTaskType() const override { return TaskType::Hips; }
  bool IsHipsFamily() const override { return true; }
  bool IsCancelled() const override { return path_.empty(); }

  bool ShouldScanPath(std::wstring_view /*path*/) const override { return true; }
  bool IsScanSuppressed() const override { return monitorOptions_ & HipsTaskRequest::kLookupOnly; }
  bool SkipsContainers() const override { return true; }
  void NotifyDecisionMade() override {}

  bool IsSandboxEnabled() const override { return false; }
  bool IsAdvancedHeuristicEnabled() const override { return false; }
  const char* GetEngineExtraSettings(const CPluginDllWrap& plugin) const override;
  uint32_t GetExtraEngineFlags() const override { return processId_; }
  void PostEngineMessage(bool itemScope, const ObjectScanRequest& request, CPluginDllWrap* plugin,
                         uint16_t code, uint32_t flags, std::string_view text) override;

  bool UsesActionTable() const override { return false; }
  ActionCode GetDefaultAction() const override;
  ActionCode GetForcedAction() const override { return ActionCode::None; }
  bool OverrideAction(bool local, bool member, uint32_t& followUpCode,
                      uint32_t& permissionFlags) override;
  bool KillsInfectedProcesses() const override {
    return monitorOptions_ & HipsTaskRequest::kKillProcesses;
  }
  uint32_t TaskHookP() const override { return processId_; }
  bool OnBeforeObjectAction() const override { return false; }

  bool KeepsCopyBeforeClean() const override { return false; }
  bool GetItemCopyFlag() const override { return false; }
  uint32_t GetObjectCopyKind() const override { return 0; }

  bool OnObjectScanned(CPWHConnector& /*connector*/, ObjectScanRequest& /*request*/) override {
    return true;
  }
  bool ReportObjectResult(CPWHConnector& connector, ObjectScanRequest& request) override;

  bool TaskHookG() const override { return true; }
  bool TaskHookN() const override { return true; }
  uint32_t TaskHookR() const override { return threadId_; }
  std::span<const std::byte> TaskHookV() override;

 private:
  PerfTimer lifeTimer_;
  uint32_t monitorOptions_ = 0;
  uint32_t processId_ = 0;
  uint32_t threadId_ = 0;
  bool hasTarget_ = false;
  std::wstring path_;
  std::vector<std::byte> buffer_;
  size_t offeredSize_ = 0;  ///< How much of the buffer `TaskHookV` gives next.
};

}  // namespace vqsm
