/// Through its node a running task is cancelled from another thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "host/util/handles.h"
#include "host/util/safe_list.h"

namespace vqsm {

struct CCancelTask : CSafeListItem {
  static constexpr uint32_t kNoTaskId = 0xFFFFFFFF;

  /// Makes the node that of the task with this id.
  void Bind(uint32_t id) {
    taskId = id;
    cancelled = false;
  }

  /// Also wakes a task that is paused.
  void Cancel() {
    cancelled = true;
    paused = false;
    SetEvent(event.Get());
  }

  void WaitWhilePaused() const {
    if (!paused) return;
    WaitForSingleObject(event.Get(), INFINITE);
    if (!paused) SetEvent(event.Get());  // It wakes one thread, and the task's others wait too.
  }

  uint32_t taskId = kNoTaskId;
  std::atomic<bool> cancelled = false;
  std::atomic<bool> paused = false;  ///< No export sets it.
  HandleHolder event{CreateAutoResetEvent(/*signalled=*/true)};
};

}  // namespace vqsm
