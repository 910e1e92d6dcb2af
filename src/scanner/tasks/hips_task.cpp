/*
 * Turns a request with a path, a buffer or both into a single-object scan, and answers the
 * on-demand base class's questions from what that request brought. Initialise fills the members
 * the overrides read later, so it has to succeed before the scan asks for targets, data or
 * actions. Engine messages and detections go out as they arrive, past the base class's scan event.
 */
#include "scanner/tasks/hips_task.h"

#include "activitylog/file_activity_log.h"
#include "engines/plugin_dll_wrap.h"
#include "host/util/bounded_text.h"
#include "host/util/impersonation.h"
#include "host/util/os_info.h"

namespace vqsm {

// Runs after a refused Initialise too; the log entry then has an empty path, as it has for a
// request with a buffer alone.
CHipsTask::~CHipsTask() {
  GetFalImpl().Log(path_.c_str(), lifeTimer_.ElapsedMs(), {},
                   static_cast<uint32_t>(TaskType::Hips));
  TrimWorkingSet();
}

bool CHipsTask::Initialise(const HipsTaskRequest& request) {
  monitorOptions_ = request.options;
  processId_ = request.processId;
  threadId_ = request.threadId;
  OwnUserToken(OpenThreadOrProcessToken(processId_, threadId_));

  hasTarget_ = request.path && request.pathPresent;
  const bool bringsBuffer = request.buffer && request.bufferSize != 0;
  // The has-flags can only refuse a request. One that announces nothing passes, and a path or
  // buffer that came unannounced is still used.
  if ((request.hasPath && !hasTarget_) || (request.hasBuffer && !bringsBuffer)) return false;
  if (hasTarget_) path_ = request.path;
  if (bringsBuffer) buffer_.assign(request.buffer, request.buffer + request.bufferSize);
  offeredSize_ = buffer_.size();

  uint32_t scanFlags = VQSM_SCAN_SINGLE_OBJECT;
  if (processId_ != 0) scanFlags |= VQSM_SCAN_IMPERSONATE;
  if (request.engineSelector == VQSM_ENGINE_ID_SANDBOX) scanFlags |= VQSM_SCAN_SANDBOX;
  InitialiseSingleObject(
      request.taskId,
      {.scanFlags = scanFlags, .engineSelector = request.engineSelector, .scanAllFiles = true});
  return true;
}

// No path gives no list at all, while a path that is present but empty gives an empty list.
std::optional<std::vector<TargetText>> CHipsTask::GetTargets() const {
  if (!hasTarget_) return std::nullopt;
  return path_.empty() ? std::vector<TargetText>() : std::vector<TargetText>{path_};
}

const char* CHipsTask::GetEngineExtraSettings(const CPluginDllWrap& plugin) const {
  return plugin.GetKind() == PluginKind::Sandbox ? kFullSandboxSettings : nullptr;
}

void CHipsTask::PostEngineMessage(bool itemScope, const ObjectScanRequest& request,
                                  CPluginDllWrap* plugin, uint16_t code, uint32_t flags,
                                  std::string_view text) {
  HipsEventRecord event{.engineId = EngineIdOf(plugin), .taskId = GetTaskId()};
  CopyTruncated(event.message, text);
  CopyTruncated(event.objectName, FieldText(request.narrowName));
  g_hostConnector->ReportHipsEvent(event);
  CPWH_OD_TaskWrap::PostEngineMessage(itemScope, request, plugin, code, flags, text);
}

// Report-only is the one policy action let through: a policy of Delete, for example, becomes None
// here.
ActionCode CHipsTask::GetDefaultAction() const {
  const ActionCode action = AppliedPolicy().policy.folderPassAction;
  return action == ActionCode::ReportOnly ? action : ActionCode::None;
}

// In the other cases both outputs keep the caller's values, though the result is still true.
bool CHipsTask::OverrideAction(bool local, bool member, uint32_t& followUpCode,
                               uint32_t& permissionFlags) {
  if (local && !member && g_hipsOffersRemoval) {
    followUpCode = VQSM_FOLLOW_UP_MASK;
    permissionFlags = VQSM_PERMIT_DELETE | VQSM_PERMIT_QUARANTINE;
  }
  return true;
}

bool CHipsTask::ReportObjectResult(CPWHConnector& connector, ObjectScanRequest& request) {
  if (request.reportPending) connector.ReportInfection(request.report, request.notice);
  return true;
}

// Each call offers half as much of the buffer's start as the one before: 5 bytes, then 2, 1 and
// from then on 0. The span points into buffer_, so it must not outlive the task.
std::span<const std::byte> CHipsTask::TaskHookV() {
  return std::span(buffer_).first(std::exchange(offeredSize_, offeredSize_ / 2));
}

}  // namespace vqsm
