/// A scan of files, folders or boot records: it keeps the request's options, counts what happened
/// and reports each object to the connector. Workers reach it through their proxies while the
/// walking thread runs it, so its counters and reports are safe on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/util/critical_section.h"
#include "scanner/exclusions.h"
#include "scanner/model/task_request.h"
#include "scanner/tasks/base_task.h"
#include "scanner/tasks/worker_slots.h"

namespace vqsm {

struct RootkitItem;

/// A target as the request gave it: narrow (ANSI, or UTF-8 by the scan flags) or wide.
using TargetText = std::variant<std::string, std::wstring>;

// The result codes of a lookup-only task.
inline constexpr uint32_t kLookupDecided = 0x10001;
inline constexpr uint32_t kLookupUndecided = 0x10002;
inline constexpr uint32_t kLookupFailed = 0x10003;

/// Set by the rootkit pass, which precedes the task's own scan.
struct HiddenObjectState {
  bool active = false;
  // The rest is about the current hidden object.
  bool usesFileEngines = false;
  bool inMemory = false;
  bool reachableByName = false;            ///< Its path leads to it, so an action may follow.
  uint32_t count = 0;                      ///< How many objects its report stands for.
  const wchar_t* rawAccessPath = nullptr;  ///< Not owned.
  const RootkitItem* item = nullptr;       ///< Not owned.
};

/// Progress by size. The estimate has a thread of its own.
struct SizeProgress {
  std::atomic<uint64_t> estimatedBytes = 0;
  std::atomic<bool> estimateComplete = false;
  std::atomic<uint64_t> bytesDone = 0;
};

class CPWH_OD_TaskWrap : public CPWH_TaskWrap {
 public:
  ~CPWH_OD_TaskWrap() override;

  bool Initialise(const OnDemandRequest& request, CCancelTask& cancelNode);

  // ---- For the driver ----

  /// None when the request brought no list.
  virtual std::optional<std::vector<TargetText>> GetTargets() const { return targets_; }
  std::wstring WidePath(const TargetText& text) const;
  TargetKind GetTargetKind() const { return options_.targetKind; }
  void SetTargetKind(TargetKind kind) { options_.targetKind = kind; }
  /// True when every target is taken for a file without a look at the disk.
  virtual bool SkipsTargetTypeCheck() const { return false; }
  virtual bool AllowsBootRecordPolicy() const { return true; }
  /// True when the one target is the product's own scanner program.
  bool IsOwnFrontEndProcess() const { return targetsOwnFrontEnd_; }
  bool ScansAllFiles() const { return options_.scanAllFiles; }
  CCancelTask* GetCancelNode() const { return cancelNode_; }
  void WaitWhilePaused() const;

  /// True only the first time: the policy is then to be applied.
  bool ClaimPolicy() { return !std::exchange(policyApplied_, true); }
  virtual void CopyExclusions(const ExclusionList& exclusions);
  bool IsExcluded(std::wstring_view path) const;

  /// Null for a task that scans only on its own thread.
  const std::shared_ptr<WorkerSlots>& GetWorkerSlots() const { return workerSlots_; }
  void WaitForPendingWork() const;
  SizeProgress& Progress() { return progress_; }

  HiddenObjectState& HiddenObjects() { return hidden_; }
  void BeginHiddenObjectPass();
  /// The rootkit engine knows how far its pass has come.
  void SetProgress(uint16_t percent, uint16_t hundredths);
  /// Puts the rootkit pass's counters aside for the end report, and starts afresh.
  void EndHiddenObjectPass();

  /// The end of the run.
  virtual void ReportFinished(CPWHConnector& connector, bool failed);

  // ---- The task interface ----

  TaskType GetTaskType() const override { return TaskType::OnDemand; }
  uint32_t GetTaskId() const override { return IsFolderListPass() ? 0 : taskId_; }
  bool IsOnDemandFamily() const override { return true; }
  IPWH_TaskWrap* GetOwnerTask() override { return this; }
  CPWH_OD_TaskWrap* GetTaskObject() override { return this; }

  void Cancel() override;
  bool IsCancelled() const override { return cancelNode_ && cancelNode_->cancelled; }
  CCancelTask* TaskHookB() const override { return cancelNode_; }
  uint32_t GetRequestTimeLimit() const override;
  uint32_t GetObjectTimeLimit() const override;
  void PrepareThreadTempBuffers() override { CreateScratchManager(); }

  uint32_t GetScanFlags() const override { return options_.scanFlags; }
  bool HasScanFlag4000() const override { return HasFlag(VQSM_SCAN_DELEGATED); }
  bool HasScanFlag200000() const override { return HasFlag(VQSM_SCAN_SYSTEM_ENGINES); }
  bool HasScanFlag40000000() const override {
    return IsFolderListPass() || HasFlag(VQSM_SCAN_SPYWARE);
  }
  bool HasScanFlag80000000() const override {
    return IsFolderListPass() || HasFlag(VQSM_SCAN_RISKWARE);
  }
  bool ShouldScanPath(std::wstring_view path) const override;
  bool WantsScanEventRecord() const override { return !IsScanSuppressed() && !HasScanFlag4000(); }
  bool IsScanSuppressed() const override { return HasFlag(VQSM_SCAN_LOOKUP_ONLY); }
  bool GetRawReadPath() const override { return true; }

  bool WantsRootkitScan() const override { return HasFlag(VQSM_SCAN_ROOTKITS); }
  bool IsHiddenObject() const override { return hidden_.active; }
  const char* GetHiddenObjectKind() const override;
  void ReportHiddenObject() override;
  bool IsRawAccessHiddenObject() const override { return hidden_.active && hidden_.rawAccessPath; }
  const wchar_t* UsesRawObjectAccess() const override { return hidden_.rawAccessPath; }
  bool IsMemoryObject() const override { return hidden_.inMemory; }
  bool KeepsObjectNameAsGiven() const override { return hidden_.inMemory; }
  /// Streams are opened by name, so only a file that is itself opened by its name has any.
  bool SkipsContainers() const override { return hidden_.inMemory || hidden_.rawAccessPath; }
  // A hidden object's path may lead to another file, whose record and reputation are not the
  // object's.
  bool TaskHookL() const override { return hidden_.active; }
  bool TaskHookI() const override { return hidden_.active; }

  bool IsArchiveScanningEnabled() const override {
    return options_.scanArchives && !targetsOwnFrontEnd_;
  }
  int32_t GetContainerLimit() const override { return kContainerLimit; }
  ContainerStep OnContainerEntry(const XioObjectInformation& info, uint32_t mailDepth,
                                 FileHandleId file, FileHandleId parent,
                                 EngineCallbackContext& context) override;

  uint32_t GetLookupMask() const override { return IsScanSuppressed() ? kEveryLookup : 0; }
  void NotifyDecisionMade() override { decisionMade_ = true; }

  EngineId GetObjectScanMode() const override { return options_.engineSelector; }
  bool UsesFileEngines() const override {
    return hidden_.active ? hidden_.usesFileEngines : !HasFlag(VQSM_SCAN_NO_FILES);
  }
  bool IsSandboxEnabled() const override { return HasFlag(VQSM_SCAN_SANDBOX); }
  bool IsAdvancedHeuristicEnabled() const override;
  const char* GetEngineExtraSettings(const CPluginDllWrap& plugin) const override;
  uint32_t GetResultStatusBase() const override;
  void OnEngineRequest(const CPluginDllWrap& plugin, uint32_t a, uint32_t b, std::string_view text,
                       std::string_view objectName) override;

  ActionCode GetRequestedAction() const override { return options_.defaultAction; }
  ActionCode GetDefaultAction() const override;
  ActionCode GetForcedAction() const override;
  std::optional<ActionCode> QueryObjectDecision(LocationClass location, bool systemWide) override;
  bool TaskHookY() const override { return Statistics().disinfectedObjects > 0; }
  bool OnBeforeObjectAction() const override { return true; }

  bool KeepsCopyBeforeClean() const override { return HasFlag(VQSM_SCAN_COPY_BEFORE_CLEAN); }
  bool GetItemCopyFlag() const override { return IsMeantForQuarantine(*this); }
  uint32_t GetObjectCopyKind() const override { return kCopyWithFileDetails; }
  /// The rule of `GetItemCopyFlag`, for the current object of a task or of its proxy.
  static bool IsMeantForQuarantine(const IPWH_TaskWrap& task);

  void CountObject(const ObjectScanRequest& request, bool isItem) override;
  void CountDisinfectSuccess(const ObjectScanRequest& request) override;
  void CountAction4Success(const ObjectScanRequest& request) override;
  void CountAction6Success(const ObjectScanRequest& request) override;
  void CountObjectFailure() override { Count(counters_.failures); }
  void MergeStatistics(const TaskStatistics& more) override;
  void LogScanActivity(const PerfTimer& timer, const FileRecordRef& record) override;
  bool OnObjectScanned(CPWHConnector& connector, ObjectScanRequest& request) override;
  bool ReportObjectResult(CPWHConnector& connector, ObjectScanRequest& request) override;
  bool SendScanEvent(CPWHConnector& connector, const ScanEventObject& object) override;

  bool TaskHookG() const override { return IsScanSuppressed(); }
  bool TaskHookH() const override { return true; }

 protected:
  static constexpr const char* kFullSandboxSettings = "/sandbox /heur";

  /// For a subclass, which has one object to scan and neither a cancel node nor workers.
  void InitialiseSingleObject(uint32_t taskId, const OnDemandOptions& options);
  bool HasFlag(uint32_t flags) const { return (options_.scanFlags & flags) != 0; }

 private:
  static constexpr int32_t kContainerLimit = 1024;

  /// What workers raise without the report lock.
  struct Counters {
    std::atomic<uint32_t> counted = 0;
    std::atomic<uint32_t> disinfected = 0;
    std::atomic<uint32_t> deleted = 0;
    std::atomic<uint32_t> renamed = 0;
    std::atomic<uint32_t> failures = 0;
    std::atomic<uint32_t> flagged = 0;
  };

  // on_demand_reports.cpp
  void Count(std::atomic<uint32_t>& counter);
  TaskStatistics Statistics() const;
  void UpdateProgress();
  uint32_t LookupResultCode(bool failed) const;

  uint32_t taskId_ = 0;
  OnDemandOptions options_;
  std::optional<std::vector<TargetText>> targets_;
  bool targetsOwnFrontEnd_ = false;
  std::wstring extensionsToScan_;
  std::wstring extensionsToExclude_;
  CCancelTask* cancelNode_ = nullptr;
  bool policyApplied_ = false;
  ExclusionList exclusions_;
  HiddenObjectState hidden_;
  std::shared_ptr<WorkerSlots> workerSlots_;
  SizeProgress progress_;
  std::atomic<bool> decisionMade_ = false;

  Counters counters_;
  mutable CriticalSection reportLock_;  ///< One report at a time; also guards the next two.
  TaskStatistics live_;                 ///< All but what `counters_` holds.
  TaskStatistics hiddenPassStatistics_;
};

}  // namespace vqsm
