/// A scan that the system-scan engine has asked for: of one file, or of the processes' memory. The
/// results go to that engine's callback, and none to the host. It runs on the engine's thread.
#pragma once

#include <cstdint>
#include <string>

#include "scanner/tasks/on_demand_task.h"
#include "vqsm/system_engine.h"

namespace vqsm {

// The task keeps its own copy of this struct, but the pointers in it stay the caller's.
struct TargetScanRequest {
  const wchar_t* target = nullptr;  ///< Must outlive the task.
  uint32_t requestFlags = 0;        ///< `VQSM_KMT_REQUEST_*`.
  uint32_t contextFlags = 0;        ///< `VQSM_KMT_CONTEXT_*`.
  KmtResultCallback callback = nullptr;
  void* callbackContext = nullptr;
};

// The answers below are constants or come from the request's flags, which are fixed once the task
// is built.
class CKMTTargetScanTask final : public CPWH_OD_TaskWrap {
 public:
  CKMTTargetScanTask(uint32_t taskId, const TargetScanRequest& request);

  /// The detections of a memory scan.
  void ReportAllResults();
  /// A `VQSM_KMT_STATE_*`; only a lookup tells its states.
  void ReportScanState(uint32_t state);

  std::optional<std::vector<TargetText>> GetTargets() const override;
  bool SkipsTargetTypeCheck() const override { return true; }
  bool AllowsBootRecordPolicy() const override { return false; }
  // Exclusions are dropped and ShouldScanPath accepts each path, so neither filters out what the
  // engine asked for.
  void CopyExclusions(const ExclusionList& /*exclusions*/) override {}
  void ReportFinished(CPWHConnector& connector, bool failed) override;

  bool ShouldScanPath(std::wstring_view /*path*/) const override { return true; }
  // This one flag also opens the state and reputation events and makes TaskHookG true.
  bool IsScanSuppressed() const override { return HasContextFlag(VQSM_KMT_CONTEXT_LOOKUP_ONLY); }
  bool GetRawReadPath() const override { return false; }
  bool IsArchiveScanningEnabled() const override {
    return HasContextFlag(VQSM_KMT_CONTEXT_ARCHIVES);
  }
  bool SkipsContainers() const override { return true; }
  int32_t GetContainerLimit() const override { return kTargetContainerLimit; }

  bool TaskHookI() const override { return HasContextFlag(VQSM_KMT_CONTEXT_NO_PRE_CHECK); }
  // The reverse of the test in GetDefaultAction: with the clean flag this is false and the action
  // is Clean, without it this is true and the action is None.
  bool TaskHookZ() const override { return !HasContextFlag(VQSM_KMT_CONTEXT_CLEAN); }
  // May be called in any scan, since ReportScanState stays silent unless this is a lookup.
  void NotifyDecisionMade() override { ReportScanState(VQSM_KMT_STATE_DECIDED); }
  void OnObjectUnsettled(const ObjectScanRequest& request, IPluginFileNameHandle* handle) override;

  bool IsSandboxEnabled() const override { return false; }
  const char* GetEngineExtraSettings(const CPluginDllWrap& /*plugin*/) const override {
    return nullptr;
  }
  uint32_t TaskHookM() const override;
  bool AskProcessScan(uint32_t processId) override;

  ActionCode GetDefaultAction() const override {
    return HasContextFlag(VQSM_KMT_CONTEXT_CLEAN) ? ActionCode::Clean : ActionCode::None;
  }
  ActionCode GetForcedAction() const override { return ActionCode::None; }
  // An optional that holds None, which a caller can tell from an empty one.
  std::optional<ActionCode> SetKeepAlive() override { return ActionCode::None; }
  bool OnBeforeObjectAction() const override { return false; }

  bool KeepsCopyBeforeClean() const override { return false; }
  bool GetItemCopyFlag() const override { return false; }
  uint32_t GetObjectCopyKind() const override { return 0; }

  bool OnObjectScanned(CPWHConnector& connector, ObjectScanRequest& request) override;
  // Sends nothing: detections reach the callback through OnObjectScanned, ReportAllResults or
  // ReportFinished.
  bool ReportObjectResult(CPWHConnector& /*connector*/, ObjectScanRequest& /*request*/) override {
    return true;
  }

  bool TaskHookC() const override { return true; }
  bool TaskHookD() const override { return false; }
  // True for each lookup, and for a full scan only when the request sets the no-pre-check flag.
  bool TaskHookG() const override { return IsScanSuppressed() || TaskHookI(); }
  bool TaskHookU() const override { return true; }

 private:
  static constexpr int32_t kTargetContainerLimit = -2;

  bool HasContextFlag(uint32_t flag) const { return (request_.contextFlags & flag) != 0; }
  // Decides three things: the engine selector at construction, whether ReportFinished may tell a
  // detection, and which kind of message event it sends otherwise.
  bool UsesEveryEngine() const { return request_.requestFlags & VQSM_KMT_REQUEST_EVERY_ENGINE; }
  uint32_t Tell(uint32_t event, uint32_t code, uint32_t value, const char* text) const;
  void TellEveryReport(uint32_t code) const;
  void TellFirstReport() const;
  void TellStoredReputation(const ObjectScanRequest& request,
                            const IPluginFileNameHandle& handle) const;

  // Const, so that the engine selector chosen in the constructor cannot come to disagree with
  // later tests of the flags.
  const TargetScanRequest request_;
};

}  // namespace vqsm
