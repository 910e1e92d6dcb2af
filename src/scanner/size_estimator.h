/// Adds up the sizes of the files that a task is going to scan, on a thread of its own beside the
/// scan. The task's thread makes and destroys it.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/util/handles.h"
#include "host/util/scope_exit.h"
#include "objectio/directory_walker.h"

namespace vqsm {

class CPWH_OD_TaskWrap;

class SizeEstimator final : DirWalkCallbacks, Pinned {
 public:
  /// Without a thread to be had, the task just gets no estimate.
  SizeEstimator(CPWH_OD_TaskWrap& task, std::vector<std::wstring> folders);
  /// Stops the thread and waits for it.
  ~SizeEstimator();

 private:
  static DWORD WINAPI ThreadMain(void* estimator);
  void Estimate();

  void OnFile(const DirWalkEntry& file) override;
  bool Filter(const DirWalkEntry& entry) override;
  bool IsCancelled() override;

  CPWH_OD_TaskWrap& task_;
  const std::vector<std::wstring> folders_;
  std::atomic<bool> stop_ = false;
  HandleHolder thread_;
};

}  // namespace vqsm
