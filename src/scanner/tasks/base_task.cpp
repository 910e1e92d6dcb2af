/*
 * Keeps the state that tasks share: the user's token, the applied policy, the current object's
 * deadline and the queues of findings. Engine messages part ways in `PostEngineMessage`: spyware
 * messages wait to be translated into items, the others become reports at once. `StartObjectTimer`
 * and `ResetItemState` renew what belongs to one object, while the incomplete mark stays for the
 * task's whole life.
 */
#include "scanner/tasks/base_task.h"

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/registry.h"
#include "host/util/scratch_buffers.h"
#include "objectio/minifilter/shared_read_channel.h"
#include "objectio/xio_lib.h"

// `ProcessFrontReport` and `ReportCurrentItem` are in current_item.cpp.

namespace vqsm {
namespace {

constexpr uint32_t kSandboxOn = 0x1;  // In the setting `SandboxFlags`.
constexpr uint32_t kSpecialExtraKinds[] = {4, 260};

}  // namespace

bool AreEnginesUpdated() {
  return GetSettings().IsEnginesUpdated != 0 ||
         ReadIsEnginesUpdated(GetRegistryRoot(), GetHostKeyPathA()).value_or(0) != 0;
}

CPWH_TaskWrap::CPWH_TaskWrap() { GetSharedReadChannel().Start(); }

CPWH_TaskWrap::~CPWH_TaskWrap() {
  // Scratch memory belongs to a thread, so a task that created it must be destroyed on that same
  // thread.
  if (hasScratchManager_) DestroyThreadScratchManager();
}

void CPWH_TaskWrap::OwnUserToken(HandleHolder token) {
  ownedToken_ = std::move(token);
  userToken_ = ownedToken_.Get();
}

void CPWH_TaskWrap::CreateScratchManager() {
  if (hasScratchManager_) return;
  // Uses the token as it stands now, so the token has to be set first; later calls change nothing.
  CreateThreadScratchManager(userToken_);
  hasScratchManager_ = true;
}

void CPWH_TaskWrap::StartObjectTimer() {
  engineError_ = false;
  objectDeadline_ = Deadline::After(GetRequestTimeLimit());
}

// More than a query: once the deadline has passed, asking also marks the scan incomplete, records
// an engine error and cancels.
bool CPWH_TaskWrap::IsObjectTimeExceeded() {
  if (!objectDeadline_.HasPassed()) return false;
  MarkScanIncomplete();
  MarkEngineError();
  Cancel();
  return true;
}

// Without a token this succeeds and the thread keeps its identity. Passing false only clears the
// wish that `ResumeImpersonation` reads; `RevertImpersonation` is what switches the thread back.
bool CPWH_TaskWrap::Impersonate(bool on) {
  if (!userToken_) return true;
  impersonating_ = on;
  return !on || ImpersonateLoggedOnUser(userToken_);
}

void CPWH_TaskWrap::RevertImpersonation() {
  if (userToken_) CheckBool(RevertToSelf());
}

void CPWH_TaskWrap::ResumeImpersonation() {
  if (impersonating_) Impersonate(true);
}

void CPWH_TaskWrap::ApplyPolicy(const ScanPolicy& policy, const DelegatedScanPolicy* delegated,
                                const SystemEnginePolicy* systemEngine,
                                const HeuristicPolicy* heuristic) {
  policy_.policy = policy;
  // A null part keeps the value it had before.
  if (delegated) policy_.delegated = *delegated;
  if (systemEngine) policy_.systemEngine = *systemEngine;
  if (heuristic) policy_.heuristic = *heuristic;
}

bool CPWH_TaskWrap::IsSpecialExtraKind() const {
  return std::ranges::count(kSpecialExtraKinds, GetPolicyExtraKind()) != 0;
}

ContainerStep CPWH_TaskWrap::CheckArchiveNesting(uint32_t depth, uint32_t /*mailDepth*/) const {
  // The limit itself is still allowed: with a maximum of 5, depth 5 proceeds and depth 6 stops.
  return depth > GetSettings().MaxArchiveNesting ? ContainerStep::Stop : ContainerStep::Proceed;
}

bool CPWH_TaskWrap::GetObjectFullName(FileHandleId file, std::span<char> name) const {
  return GetXioLib().GetFullFileName(file, name);
}

bool CPWH_TaskWrap::IsSandboxEnabled() const {
  return (GetSettings().SandboxFlags & kSandboxOn) != 0;
}

void CPWH_TaskWrap::PostEngineMessage(bool itemScope, const ObjectScanRequest& request,
                                      CPluginDllWrap* plugin, uint16_t code, uint32_t flags,
                                      std::string_view text) {
  // These return early and leave `itemScope_` as the last ordinary message set it.
  if (flags & VQSM_MESSAGE_SPYWARE) {
    engineMessages_.push_back(
        {plugin, std::string(text), code, flags, request.engineValue != kNoParent});
    return;
  }
  QueueReport({code, flags, std::string(text), plugin});
  itemScope_ = itemScope;
}

void CPWH_TaskWrap::ResetItemState() {
  itemScope_ = true;
  currentItem_.reset();
  reports_.clear();
  engineMessages_.clear();
  itemsFinalized_ = true;
}

void CPWH_TaskWrap::SetItemResult(uint32_t result) {
  if (currentItem_) currentItem_->result = result;
}

// Empty means that this check decides nothing. Engines that are not updated give `None`; updated
// ones give `Clean` if the object has reports and the request is not system-wide.
std::optional<ActionCode> CPWH_TaskWrap::CheckEnginesUpdated(bool systemWide) {
  if (!policy_.policy.checksEnginesUpdated) return std::nullopt;
  if (!AreEnginesUpdated()) return ActionCode::None;
  if (!systemWide && HasReports()) return ActionCode::Clean;
  return std::nullopt;
}

bool CPWH_TaskWrap::ShouldQuarantineAsSecondaryAction(const ObjectScanRequest& request) {
  const EngineHostSettings& settings = GetSettings();
  const bool eligible =
      settings.SecActionQuarantine != 0 &&
      (GetTaskType() == TaskType::OnDemand || GetTaskType() == TaskType::OnAccess) &&
      request.objectSize <= settings.SecActionQuarantineMaxFileSize &&
      request.engineValue == kNoParent && IsItemActionable() && HasReports();
  // The decision is queried only for an eligible object whose default action is not already
  // `Clean`.
  return eligible &&
         (GetDefaultAction() == ActionCode::Clean ||
          QueryObjectDecision(request.locationClass, request.systemWide) == ActionCode::Clean);
}

void CPWH_TaskWrap::ResetObjectResult(ObjectScanRequest& request) {
  request.objectStatus = ObjectStatus::Reported;
  if (request.reportPending) request.report.details.outcome = VQSM_OUTCOME_REPORTED;
}

bool CPWH_TaskWrap::OnObjectScanned(CPWHConnector& connector, ObjectScanRequest& request) {
  // The pending flag is cleared before sending, so a report goes out at most once, even if the
  // connector fails. Having nothing to send counts as success.
  if (!std::exchange(request.reportPending, false)) return true;
  return connector.ReportInfection(request.report, request.notice);
}

}  // namespace vqsm
