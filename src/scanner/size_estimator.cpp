/*
 * Walks the folders on a second thread and adds each wanted file's size to the task's progress, so
 * the estimate grows while the scan runs. The object serves as the walk's callbacks, and its
 * destructor raises `stop_`, which `IsCancelled` passes on to the walk.
 */
#include "scanner/size_estimator.h"

#include <utility>

#include "host/crash/fault_guard.h"
#include "scanner/folder_walk.h"
#include "scanner/tasks/on_demand_task.h"

namespace vqsm {

// `thread_` is declared last, so the folders and `stop_` are ready before the new thread reads
// them.
SizeEstimator::SizeEstimator(CPWH_OD_TaskWrap& task, std::vector<std::wstring> folders)
    : task_(task),
      folders_(std::move(folders)),
      thread_(CreateThread(nullptr, 0, ThreadMain, this, 0, nullptr)) {}

SizeEstimator::~SizeEstimator() {
  stop_ = true;
  if (thread_) WaitForSingleObject(thread_.Get(), INFINITE);
}

DWORD WINAPI SizeEstimator::ThreadMain(void* estimator) {
  return AtDeepBoundary<DWORD>(ERROR_NOT_ENOUGH_MEMORY, [&] {
    static_cast<SizeEstimator*>(estimator)->Estimate();
    return ERROR_SUCCESS;
  });
}

void SizeEstimator::Estimate() {
  // Returning here leaves `estimateComplete` unset.
  if (!task_.Impersonate(task_.GetScanFlags() & VQSM_SCAN_IMPERSONATE)) return;
  // As many as the scan's own walks enter.
  CDirectoryWalker::EnteredFolders entered;
  for (const std::wstring& folder : folders_) {
    CDirectoryWalker(*this, folder, &entered).Walk();
    if (IsCancelled()) break;
  }
  task_.Progress().estimateComplete = true;
}

void SizeEstimator::OnFile(const DirWalkEntry& file) {
  task_.WaitWhilePaused();
  task_.Progress().estimatedBytes += file.size;
}

bool SizeEstimator::Filter(const DirWalkEntry& entry) { return IsWantedByTask(task_, entry); }

bool SizeEstimator::IsCancelled() { return stop_ || task_.IsCancelled(); }

}  // namespace vqsm
