/// Bounds the pool workers of one task, and lets its walking thread wait for them. Only that thread
/// takes slots and waits. Workers hold the object by a shared pointer, since the last one to give
/// its slot back lets the task be destroyed.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "host/util/handles.h"

namespace vqsm {

class WorkerSlots {
 public:
  /// No slots count as one.
  explicit WorkerSlots(uint32_t slots);

  bool IsUsable() const { return static_cast<bool>(released_); }

  /// Waits for a free slot; false when `stopEvent`, which may be null, ended the wait.
  bool Acquire(HANDLE stopEvent);
  void Release();
  void WaitUntilAllReleased();

 private:
  bool WaitUntilAtMost(uint32_t taken, HANDLE stopEvent);

  const uint32_t slots_;
  std::atomic<uint32_t> taken_ = 0;
  std::atomic<bool> waiting_ = false;  ///< Spares a worker the signal that nobody waits for.
  HandleHolder released_{CreateAutoResetEvent()};
};

}  // namespace vqsm
