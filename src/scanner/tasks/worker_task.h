/// The task that a pool worker scans one file with. It lives on the worker's stack and keeps what
/// concerns that file; options, counters and reports are the on-demand task's.
#pragma once

#include "host/crash/critical_error.h"
#include "scanner/model/batch_latch.h"
#include "scanner/tasks/on_demand_task.h"

namespace vqsm {

// A virtual of CPWH_TaskWrap that is not overridden here runs the base class's version on this
// object, not the parent's. So when the on-demand task gains an override that workers should
// follow, a forwarding line is needed here too. Forwarded calls run on the worker's thread, and
// several workers can share one parent, so whatever they change there must stand concurrent calls.
class CPWH_OD_SubThread_TaskWrap final : public CPWH_TaskWrap {
 public:
  /// `latch` is the file's place in its batch, if it has one.
  explicit CPWH_OD_SubThread_TaskWrap(CPWH_OD_TaskWrap& parent, BatchItemLatch* latch = nullptr)
      : parent_(parent), latch_(latch) {}

  IPWH_TaskWrap* GetOwnerTask() override { return &parent_; }
  // Passes this object, not the parent, so the question is answered for the worker's own file.
  bool GetItemCopyFlag() const override { return CPWH_OD_TaskWrap::IsMeantForQuarantine(*this); }

  BatchItemLatch* GetReputationBatch() const override { return latch_; }
  // Forgets the latch without releasing it. A later OnEngineFinished then does nothing, so whoever
  // calls this takes over the duty to release.
  void TaskHookW() override { latch_ = nullptr; }
  // Replaces the latch without releasing the one held before. A null has the same effect as
  // TaskHookW.
  void TaskHookX(BatchItemLatch* latch) override { latch_ = latch; }
  void OnEngineFinished() override {
    // The member is cleared before Release runs, so a second call finds null and the place in the
    // batch is given back once only. Nothing here touches the latch after that. A file without a
    // batch skips this.
    if (latch_) std::exchange(latch_, nullptr)->Release();
  }

  // These concern only the task's own thread.
  void PrepareThreadTempBuffers() override { CheckBool(false, kLinePreparedOnWorker); }
  // Not forwarded like the rest: the check is given a constant false, so reaching this on a worker
  // counts as an error. PrepareThreadTempBuffers does the same.
  const wchar_t* UsesRawObjectAccess() const override {
    CheckBool(false, kLineRawAccessOnWorker);
    return nullptr;
  }

  // The rest is the parent's.
  TaskType GetTaskType() const override { return parent_.GetTaskType(); }
  // Whatever is recorded under this id belongs to the whole task, and workers cannot be told apart
  // by it.
  uint32_t GetTaskId() const override { return parent_.GetTaskId(); }
  bool IsOnDemandFamily() const override { return parent_.IsOnDemandFamily(); }
  CPWH_OD_TaskWrap* GetTaskObject() override { return parent_.GetTaskObject(); }
  // Asks the whole task to stop, not just this file. IsCancelled reads the same parent, so the
  // other workers look at the same state.
  void Cancel() override { parent_.Cancel(); }
  bool IsCancelled() const override { return parent_.IsCancelled(); }
  CCancelTask* TaskHookB() const override { return parent_.TaskHookB(); }
  uint32_t GetRequestTimeLimit() const override { return parent_.GetRequestTimeLimit(); }
  uint32_t GetObjectTimeLimit() const override { return parent_.GetObjectTimeLimit(); }
  uint32_t GetScanFlags() const override { return parent_.GetScanFlags(); }
  bool HasScanFlag4000() const override { return parent_.HasScanFlag4000(); }
  bool HasScanFlag200000() const override { return parent_.HasScanFlag200000(); }
  bool HasScanFlag40000000() const override { return parent_.HasScanFlag40000000(); }
  bool HasScanFlag80000000() const override { return parent_.HasScanFlag80000000(); }
  bool ShouldScanPath(std::wstring_view path) const override {
    return parent_.ShouldScanPath(path);
  }
  bool WantsScanEventRecord() const override { return parent_.WantsScanEventRecord(); }
  bool GetRawReadPath() const override { return parent_.GetRawReadPath(); }
  void BeginHiddenObjectScan() override { parent_.BeginHiddenObjectScan(); }
  bool IsHiddenObject() const override { return parent_.IsHiddenObject(); }
  bool IsRawAccessHiddenObject() const override { return parent_.IsRawAccessHiddenObject(); }
  bool IsArchiveScanningEnabled() const override { return parent_.IsArchiveScanningEnabled(); }
  int32_t GetContainerLimit() const override { return parent_.GetContainerLimit(); }
  // The parent decides on the entry, but with the handles and the engine context of this worker's
  // scan.
  ContainerStep OnContainerEntry(const XioObjectInformation& info, uint32_t mailDepth,
                                 FileHandleId file, FileHandleId parent,
                                 EngineCallbackContext& context) override {
    return parent_.OnContainerEntry(info, mailDepth, file, parent, context);
  }
  EngineId GetObjectScanMode() const override { return parent_.GetObjectScanMode(); }
  bool UsesFileEngines() const override { return parent_.UsesFileEngines(); }
  bool IsScanSuppressed() const override { return parent_.IsScanSuppressed(); }
  uint32_t GetLookupMask() const override { return parent_.GetLookupMask(); }
  bool TaskHookG() const override { return parent_.TaskHookG(); }
  /// A lookup's result tells whether its file was decided, wherever the file was scanned.
  void NotifyDecisionMade() override { parent_.NotifyDecisionMade(); }
  bool IsSandboxEnabled() const override { return parent_.IsSandboxEnabled(); }
  bool IsAdvancedHeuristicEnabled() const override { return parent_.IsAdvancedHeuristicEnabled(); }
  const char* GetEngineExtraSettings(const CPluginDllWrap& plugin) const override {
    return parent_.GetEngineExtraSettings(plugin);
  }
  uint32_t GetResultStatusBase() const override { return parent_.GetResultStatusBase(); }
  // The actions all come from the parent, so each file of the task is treated by the same
  // settings, whichever thread scans it.
  ActionCode GetRequestedAction() const override { return parent_.GetRequestedAction(); }
  ActionCode GetDefaultAction() const override { return parent_.GetDefaultAction(); }
  ActionCode GetForcedAction() const override { return parent_.GetForcedAction(); }
  bool UsesActionTable() const override { return parent_.UsesActionTable(); }
  bool KillsInfectedProcesses() const override { return parent_.KillsInfectedProcesses(); }
  bool OnBeforeObjectAction() const override { return parent_.OnBeforeObjectAction(); }
  void NotifyObjectDone() override { parent_.NotifyObjectDone(); }
  bool KeepsCopyBeforeClean() const override { return parent_.KeepsCopyBeforeClean(); }
  uint32_t GetObjectCopyKind() const override { return parent_.GetObjectCopyKind(); }
  // Incompleteness and engine errors are marked on the parent, because this object is gone once
  // its file is done.
  void MarkScanIncomplete() override { parent_.MarkScanIncomplete(); }
  bool IsScanIncomplete() const override { return parent_.IsScanIncomplete(); }
  void MarkEngineError() override { parent_.MarkEngineError(); }
  bool HasEngineError() const override { return parent_.HasEngineError(); }
  // Counted straight into the parent's totals. Nothing is gathered here, so there is nothing to
  // merge when the worker ends.
  void CountObject(const ObjectScanRequest& request, bool isItem) override {
    parent_.CountObject(request, isItem);
  }
  void CountDisinfectSuccess(const ObjectScanRequest& request) override {
    parent_.CountDisinfectSuccess(request);
  }
  void CountAction4Success(const ObjectScanRequest& request) override {
    parent_.CountAction4Success(request);
  }
  void CountAction6Success(const ObjectScanRequest& request) override {
    parent_.CountAction6Success(request);
  }
  void CountObjectFailure() override { parent_.CountObjectFailure(); }
  void MergeStatistics(const TaskStatistics& more) override { parent_.MergeStatistics(more); }
  void LogScanActivity(const PerfTimer& timer, const FileRecordRef& record) override {
    parent_.LogScanActivity(timer, record);
  }
  // Runs the parent's handler on this worker's thread, with this worker's connector and request.
  bool OnObjectScanned(CPWHConnector& connector, ObjectScanRequest& request) override {
    return parent_.OnObjectScanned(connector, request);
  }
  bool ReportObjectResult(CPWHConnector& connector, ObjectScanRequest& request) override {
    return parent_.ReportObjectResult(connector, request);
  }
  bool TaskHookF() const override { return parent_.TaskHookF(); }
  bool TaskHookH() const override { return parent_.TaskHookH(); }

 private:
  // Two different numbers, so that a failed check shows which of the two calls was made on a
  // worker.
  static constexpr uint32_t kLinePreparedOnWorker = 1501;
  static constexpr uint32_t kLineRawAccessOnWorker = 1517;

  // Held by reference, so the on-demand task must outlive each worker that uses it.
  CPWH_OD_TaskWrap& parent_;
  // Not owned. Null for a file without a batch, after TaskHookW, and once OnEngineFinished has
  // released it.
  BatchItemLatch* latch_;
};

}  // namespace vqsm
