// Builds the task that a request asks for, runs it on the calling thread, and lets other threads
// cancel it meanwhile.

#include <new>

#include "host/util/os_info.h"
#include "scanner/scanner_manager.h"
#include "scanner/tasks/consistency_task.h"
#include "scanner/tasks/hips_task.h"
#include "scanner/tasks/restore_tasks.h"
#include "scanner/tasks/system_scan_task.h"

namespace vqsm {
namespace {

/// A task of class `Task` that `initialise` has accepted; null when the request is no `Request`.
template <typename Task, typename Request, typename Initialise>
std::unique_ptr<CPWH_TaskWrap> Build(const ScanTaskRequest& request, const Initialise& initialise) {
  // Kind and request arrive separately and may disagree: `TaskKind::Hips` with an
  // `OnDemandRequest` ends here as null.
  const auto* typed = std::get_if<Request>(&request);
  if (!typed) return nullptr;
  auto task = std::make_unique<Task>();
  if (!initialise(*task, *typed)) return nullptr;
  return task;
}

}  // namespace

// False means only that memory ran out while the task was being built. A refused or mismatched
// request leaves `task` null, yet is announced and returns true. `announce` is called on both
// paths, so a caller waiting for it is released.
bool CScannerManager::ScanTask(TaskKind kind, const ScanTaskRequest& request,
                               FunctionRef<void()> announce) {
  ++runningTasks_;
  const ScopeExit ended([this] { --runningTasks_; });
  // Declared before `task` and so destroyed after it, since a task may keep a reference to its
  // node.
  CCancelTask node;
  std::unique_ptr<CPWH_TaskWrap> task;
  try {
    task = CreateScanTask(node, kind, request);
  } catch (const std::bad_alloc&) {
    announce();
    return false;
  }

  {
    // Linked only after creation, which binds the task's id to the node, and before `announce`, so
    // that whoever learns of the start can already cancel the task.
    const std::lock_guard lock(cancelListLock_);
    cancelNodes_.Append(&node);
  }
  // The node lies on this stack. Unlinking under the lock keeps it alive while another thread is
  // inside `CancelTask` or `CancelAllTasks`.
  const ScopeExit unlinkNode([&] {
    const std::lock_guard lock(cancelListLock_);
    cancelNodes_.Unlink(&node);
  });
  announce();
  if (task) RunTask(*task);
  return true;
}

void CScannerManager::CancelTask(uint32_t taskId) {
  CheckBool(g_hostConnector && g_hostConnector->IsValid());
  const std::lock_guard lock(cancelListLock_);
  // An id that no linked node bears, such as that of a task already finished, is ignored.
  CCancelTask* node =
      cancelNodes_.Find([taskId](const CCancelTask& each) { return each.taskId == taskId; });
  if (node) node->Cancel();
}

void CScannerManager::CancelAllTasks() {
  const std::lock_guard lock(cancelListLock_);
  for (CCancelTask& node : cancelNodes_) node.Cancel();
}

std::unique_ptr<CPWH_TaskWrap> CScannerManager::CreateScanTask(CCancelTask& node, TaskKind kind,
                                                               const ScanTaskRequest& request) {
  ScanPolicy policy;
  SystemScanOptions options;
  // Copied out, so that the task is built from one snapshot of policy and options, outside the
  // policy callback.
  WithPolicy([&](const ManagerPolicy& current) {
    policy = current.scan.policy;
    options = current.systemScanOptions;
  });
  const auto init = [](auto& task, const auto& typed) { return task.Init(typed); };

  switch (kind) {
    case TaskKind::OnDemand:
      return Build<CPWH_OD_TaskWrap, OnDemandRequest>(
          request, [&](auto& task, const auto& typed) { return task.Initialise(typed, node); });
    case TaskKind::SystemScan:
      return Build<CZUVESystemScanTask, SystemScanRequest>(
          request, [&](auto& task, const auto& typed) {
            // The flag is tested first, so a refused request never reaches `Init`.
            return !(typed.flags & SystemScanRequest::kRefused) && task.Init(typed, node, options);
          });
    case TaskKind::ZuveQuarantineRestore:
      return Build<CZUVEQuarantineRestoreTask, ZuveRestoreRequest>(request, init);
    case TaskKind::AvQuarantineRestore:
      return Build<CAVQuarantineRestoreTask, AvRestoreRequest>(request, init);
    case TaskKind::Hips:
      return Build<CHipsTask, HipsTaskRequest>(request, [&](auto& task, const auto& typed) {
        // Only the scan policy is given; the three nulls leave the other parts of the task's
        // policy at their defaults. It is applied before `Initialise`, which may then rely on it.
        task.ApplyPolicy(policy, nullptr, nullptr, nullptr);
        return task.Initialise(typed);
      });
    case TaskKind::Consistency:
      // Built directly, since its constructor cannot refuse. A request of another type leaves the
      // switch and gives null.
      if (const auto* typed = std::get_if<ConsistencyScanRequest>(&request)) {
        return std::make_unique<CConsistencyTask>(*typed, node);
      }
  }
  return nullptr;
}

void CScannerManager::RunTask(CPWH_TaskWrap& task) {
  task.PrepareThreadTempBuffers();
  // The casts below are unchecked, so a task type must be returned only by the class it is cast to
  // here.
  switch (task.GetTaskType()) {
    case TaskType::OnDemand:
    case TaskType::Hips:
      return RunOnDemandTask(*task.GetTaskObject());
    case TaskType::SystemScan:
      RunZuveSystemScan(static_cast<CZUVESystemScanTask&>(task));
      return TrimWorkingSet();
    case TaskType::ZuveQuarantineRestore:
      return RunZuveQuarantineRestore(static_cast<CZUVEQuarantineRestoreTask&>(task));
    case TaskType::AvQuarantineRestore:
      return RunAvQuarantineRestore(static_cast<CAVQuarantineRestoreTask&>(task));
    case TaskType::Consistency:
      return RunConsistencyScan(static_cast<CConsistencyTask&>(task));
    default:
      return;
  }
}

void CScannerManager::RunOnDemandTask(CPWH_OD_TaskWrap& task) {
  // When the removal pass returns true, the hidden-object pass and the scan itself are both
  // skipped.
  if ((task.GetScanFlags() & VQSM_SCAN_REMOVE_FIRST) && RunPreScanRemoval(task)) {
    return TrimWorkingSet();
  }
  if (task.WantsRootkitScan()) RunHiddenObjectPass(task);
  // Starts after the hidden-object pass, which therefore runs with the thread's usual redirection.
  const NoWow64Redirection realSystemFolders;
  RunOnDemandScan(task);
  if (task.GetTaskType() == TaskType::OnDemand && !task.IsOwnFrontEndProcess()) TrimWorkingSet();
}

}  // namespace vqsm
