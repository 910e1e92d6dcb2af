// Where the pipeline asks the reputation checker: before the engines run, and when one of them has
// detected something.

#include "engines/engine_handle_list.h"
#include "engines/file_name_handle.h"
#include "host/settings/settings.h"
#include "objectio/xio_lib.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

bool TrustsReputation(const IPWH_TaskWrap& task, bool topLevel) {
  const TaskType type = task.GetTaskType();
  return (type == TaskType::OnDemand || (type == TaskType::Hips && task.IsScanSuppressed())) &&
         !task.TaskHookI() && (task.GetDecisionMode(topLevel) & kDecideByReputation);
}

bool IsKnownGood(CFileReputationChecker& checker, const ScannedObject& object) {
  const ReputationSubject subject{object.context, *object.handle, object.parent};
  const uint32_t lookups = object.Task().GetLookupMask();
  ReputationFindings findings;
  const Evaluation evaluation =
      checker.EvaluateFile(FileState::Pipeline, subject, lookups == kEveryLookup, findings);
  if (evaluation != Evaluation::NoDecision) return evaluation == Evaluation::Clean;
  return (!object.IsMember() && checker.CheckWhiteList(subject, lookups, findings)) ||
         checker.QueryReputation(subject, FileState::Pipeline, findings);
}

}  // namespace

bool CScannerManager::PreCheckReputation(const ScannedObject& object, bool topLevel) {
  IPWH_TaskWrap& task = object.Task();
  ObjectScanRequest& request = object.Request();
  const ScopeExit leaveBatch([&] { task.OnEngineFinished(); });
  if (topLevel) {
    request.preCheckDone = true;
  } else if (request.preCheckDone && !request.inStream && !object.IsMember()) {
    return false;
  }
  if (GetSettings().KnownCleanFileEnabled == 0 || !reputationChecker_.IsActive() ||
      !object.handle || !TrustsReputation(task, topLevel)) {
    return false;
  }
  if (!IsKnownGood(reputationChecker_, object)) {
    // The checks have read from the object, and an engine expects to find it at its beginning.
    if (object.handle->IsOpen()) object.handle->Seek(0);
    return false;
  }
  task.NotifyDecisionMade();
  return true;
}

DetectionCheck CScannerManager::CheckDetectionReputation(EngineCallbackContext& context) {
  if (context.task->GetTaskType() != TaskType::OnDemand || !reputationChecker_.IsActive()) {
    return DetectionCheck::Keep;
  }
  const CPluginFileNameHandle* handle = FindEngineObjectHandle(context.request->narrowName);
  if (!handle) return DetectionCheck::Keep;

  // The engine is in the middle of reading the object.
  XioLib& xio = GetXioLib();
  const FileHandleId file = handle->GetFileAccessHandle();
  const std::optional<uint64_t> position = xio.TellFile(file);
  if (!position) return DetectionCheck::Keep;
  const bool clean = reputationChecker_.CheckRequestFile(context, context.request->engineValue);
  if (!xio.SeekFile(file, static_cast<int64_t>(*position))) {
    // The message is refused, so the object must not pass for clean.
    MarkAborted(*context.task, *context.request);
    return DetectionCheck::Failed;
  }
  return clean ? DetectionCheck::Drop : DetectionCheck::Keep;
}

}  // namespace vqsm
