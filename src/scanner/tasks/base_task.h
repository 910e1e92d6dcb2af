/// The base of every task class: the state that all of them keep. It takes no lock; only the marks
/// that workers set through their proxies may be touched from several threads.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

#include "host/util/handles.h"
#include "host/util/perf_timer.h"
#include "host/util/safe_list.h"
#include "host/util/ticks.h"
#include "scanner/model/task.h"

namespace vqsm {

// The defaults describe a task that scans no files; a class that does scan them overrides the
// options. A token is set through `BorrowUserToken` or `OwnUserToken`, and without one the
// impersonation calls leave the thread alone.
class CPWH_TaskWrap : public CSafeListItem, public IPWH_TaskWrap {
 public:
  CPWH_TaskWrap();
  // A copy would also carry `hasScratchManager_`, and both destructors would then destroy the
  // thread's one scratch manager.
  CPWH_TaskWrap(const CPWH_TaskWrap&) = delete;
  ~CPWH_TaskWrap() override;

  // The options of a task that scans no files.
  uint32_t GetObjectTimeLimit() const override { return 0; }
  bool HasScanFlag200000() const override { return false; }
  bool HasScanFlag40000000() const override { return false; }
  bool HasScanFlag80000000() const override { return false; }
  bool ShouldScanPath(std::wstring_view) const override { return false; }
  bool IsArchiveScanningEnabled() const override { return false; }
  bool UsesFileEngines() const override { return false; }
  ActionCode GetDefaultAction() const override { return ActionCode::None; }
  bool KeepsCopyBeforeClean() const override { return false; }
  bool GetItemCopyFlag() const override { return false; }
  uint32_t GetObjectCopyKind() const override { return 0; }

  void StartObjectTimer() override;
  bool IsObjectTimeExceeded() override;

  HANDLE GetImpersonationToken() const override { return userToken_; }
  bool Impersonate(bool on) override;
  void RevertImpersonation() override;
  // The wish to impersonate survives the suspension, which is how `ResumeImpersonation` knows
  // whether to take the user's identity again.
  void SuspendImpersonation() override { RevertImpersonation(); }
  void ResumeImpersonation() override;

  void ApplyPolicy(const ScanPolicy& policy, const DelegatedScanPolicy* delegated,
                   const SystemEnginePolicy* systemEngine,
                   const HeuristicPolicy* heuristic) override;
  uint32_t GetPolicyExtraKind() const override { return policy_.systemEngine.kind; }
  uint32_t GetPolicyExtraValue() const override { return policy_.systemEngine.value; }
  bool IsSpecialExtraKind() const override;

  // A plain flag and not a counter: after two entries, a single `LeaveFolderListPass` ends the
  // pass.
  void EnterFolderListPass() override { folderListPass_ = true; }
  void LeaveFolderListPass() override { folderListPass_ = false; }
  bool IsFolderListPass() const override { return folderListPass_; }

  ContainerStep CheckArchiveNesting(uint32_t depth, uint32_t mailDepth) const override;
  bool GetObjectFullName(FileHandleId file, std::span<char> name) const override;
  bool IsSandboxEnabled() const override;

  void PostEngineMessage(bool itemScope, const ObjectScanRequest& request, CPluginDllWrap* plugin,
                         uint16_t code, uint32_t flags, std::string_view text) override;
  // Appends at the back, so reports keep the order in which they were found.
  void QueueReport(TaskReportEntry report) override { reports_.push_back(std::move(report)); }
  const std::deque<TaskReportEntry>& GetReportQueue() const override { return reports_; }
  const std::deque<EngineMessageEntry>& GetEngineMessageQueue() const override {
    return engineMessages_;
  }
  bool GetItemScopeFlag() const override { return itemScope_; }
  // Empties both queues and drops the current item, so references and pointers got from them end
  // here. `auxValue_` and the ticks are kept.
  void ResetItemState() override;
  void ClearItemsFinalized() override { itemsFinalized_ = false; }
  bool AreItemsFinalized() const override { return itemsFinalized_; }

  const SystemScanItemRecord* GetCurrentItem() const override { return currentItem_.get(); }
  // Takes ownership and frees the former item, which invalidates a pointer got earlier from
  // `GetCurrentItem`.
  void SetCurrentItem(std::unique_ptr<SystemScanItemRecord> item) override {
    currentItem_ = std::move(item);
  }
  // Dropped silently when there is no current item. A result other than 0 is later reported as the
  // item's quarantine id.
  void SetItemResult(uint32_t result) override;
  bool ProcessFrontReport(const ObjectScanRequest& request, CPluginDllWrap*& plugin) override;
  void ReportCurrentItem(DetectionNotice& notice, bool& isCookie) override;

  ActionCode GetRequestedAction() const override { return policy_.policy.requestedAction; }
  std::optional<ActionCode> CheckEnginesUpdated(bool systemWide) override;
  void SetDecisionValue(uint32_t value) override { decisionValue_ = value; }
  bool ShouldQuarantineAsSecondaryAction(const ObjectScanRequest& request) override;

  // Nothing in this class takes this mark back, so one object that was cut short marks the whole
  // task.
  void MarkScanIncomplete() override { scanIncomplete_ = true; }
  bool IsScanIncomplete() const override { return scanIncomplete_; }
  // Holds for the current object only, as `StartObjectTimer` clears it for the next.
  void MarkEngineError() override { engineError_ = true; }
  bool HasEngineError() const override { return engineError_; }
  void ResetObjectResult(ObjectScanRequest& request) override;
  void SuppressStatistics() override { statisticsSuppressed_ = true; }
  void Mark() override { marked_ = true; }
  bool IsMarked() const override { return marked_; }
  uint32_t GetAuxValue() const override { return auxValue_; }
  // Replaces the whole value: a caller that wants to add a bit must combine it with `GetAuxValue`
  // first.
  void SetAuxValue(uint32_t value) override { auxValue_ = value; }
  bool OnObjectScanned(CPWHConnector& connector, ObjectScanRequest& request) override;

  uint32_t GetWhiteListCheckStartTick() const override { return whiteListCheckStart_; }
  uint32_t GetWhiteListCheckEndTick() const override { return whiteListCheckEnd_; }
  uint32_t GetEngineScanStartTick() const override { return engineScanStart_; }
  uint32_t GetEngineScanEndTick() const override { return engineScanEnd_; }
  void SetWhiteListCheckStartTick(uint32_t tick) override { whiteListCheckStart_ = tick; }
  void SetWhiteListCheckEndTick(uint32_t tick) override { whiteListCheckEnd_ = tick; }
  void SetEngineScanStartTick(uint32_t tick) override { engineScanStart_ = tick; }
  void SetEngineScanEndTick(uint32_t tick) override { engineScanEnd_ = tick; }

 protected:
  /// The task's user, whose token stays somebody else's.
  void BorrowUserToken(HANDLE token) { userToken_ = token; }
  // Takes over the token and closes it with the task. `userToken_` then points at the same handle.
  void OwnUserToken(HandleHolder token);
  /// Gives the calling thread scratch memory in the user's temporary folder while the task lives.
  void CreateScratchManager();
  /// Times the task from now to its destruction.
  void StartTaskTimer() { taskTimer_.emplace(); }

  const PolicySet& AppliedPolicy() const { return policy_; }
  bool AreStatisticsSuppressed() const { return statisticsSuppressed_; }

 private:
  // Never closed through this field: the handle is either borrowed, and must then outlive its use
  // here, or held by `ownedToken_`. Null means that the task has no user of its own.
  HANDLE userToken_ = nullptr;
  HandleHolder ownedToken_;
  // Whether impersonation is wanted, not whether the thread impersonates now: it stays true
  // between suspending and resuming.
  std::atomic<bool> impersonating_ = false;
  // Tells the destructor whether there is anything to destroy, and makes a second
  // `CreateScratchManager` do nothing.
  bool hasScratchManager_ = false;
  // Copies, so the structures passed to `ApplyPolicy` need not outlive that call.
  PolicySet policy_;
  // Empty until `StartTaskTimer`; calling that again would start a new measurement.
  std::optional<PerfTimer> taskTimer_;

  // Atomic, like the mark below, because workers set it while the task's thread may read it.
  std::atomic<bool> scanIncomplete_ = false;
  std::atomic<bool> engineError_ = false;
  bool folderListPass_ = false;
  bool statisticsSuppressed_ = false;
  bool marked_ = false;

  // About the current object.
  Deadline objectDeadline_;
  // Findings ready to be reported, including the one that `ReportCurrentItem` makes from an item.
  std::deque<TaskReportEntry> reports_;
  // Spyware messages that `ProcessFrontReport` reads from the front. It does not remove them.
  // Appending to a deque leaves references to its entries valid.
  std::deque<EngineMessageEntry> engineMessages_;
  // Null until a message has been translated, and again after `ResetItemState`.
  std::unique_ptr<SystemScanItemRecord> currentItem_;
  // Follows the latest ordinary engine message; `ReportCurrentItem` sets it to false for an item
  // that was removed.
  bool itemScope_ = true;
  bool itemsFinalized_ = true;
  // Bits about the object; `ReportItemAsSystemScanItem` reads from them whether it is known to
  // exist.
  uint32_t auxValue_ = 0;
  uint32_t decisionValue_ = 0;
  uint32_t whiteListCheckStart_ = 0;
  uint32_t whiteListCheckEnd_ = 0;
  uint32_t engineScanStart_ = 0;
  uint32_t engineScanEnd_ = 0;
};

/// True when the setting `IsEnginesUpdated` is set, or else the host key's value of that name.
bool AreEnginesUpdated();

}  // namespace vqsm
