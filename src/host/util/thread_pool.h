/// A bounded front of the system's thread pool. Any thread may submit and wait.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "host/util/scope_exit.h"

namespace vqsm {

struct ThreadPoolState;

class ThreadPoolEx : Pinned {
 public:
  using Function = void (*)(void* argument);

  /// At most `concurrency` items are queued or running at a time; 0 counts as 1.
  explicit ThreadPoolEx(uint32_t concurrency);

  /// Blocks while every slot is taken. The function runs under the fault guard, with the
  /// submitting thread's impersonation. False when it will not run.
  bool Submit(Function function, void* argument);

  /// `Submit` for an item that is destroyed after `run`, or at once when it is refused.
  template <auto run, typename Item>
  bool SubmitOwned(std::unique_ptr<Item> item) {
    const auto runAndDestroy = [](void* argument) {
      const std::unique_ptr<Item> owned(static_cast<Item*>(argument));
      run(*owned);
    };
    return Submit(runAndDestroy, item.get()) && item.release();
  }

  /// The items that were submitted and have not finished.
  uint32_t PendingCount() const;
  /// Returns when no item is pending. The pool may be destroyed right afterwards.
  void WaitUntilIdle() const;

 private:
  /// Shared with the items: one that has counted itself done still signals the event and the slot.
  std::shared_ptr<ThreadPoolState> state_;
};

/// The process-wide pool, sized by `MaxThreadsInThreadPool` at its first use.
ThreadPoolEx& GetThreadPool();

struct ThreadPoolWorkItem {
  static constexpr uint32_t kSize = 32;

  uint32_t size = kSize;  ///< Tells an item from stray memory.
  void* argument = nullptr;
  ThreadPoolEx::Function function = nullptr;
  std::shared_ptr<ThreadPoolState> pool;
};

/// Runs and frees a `ThreadPoolWorkItem`. Answers -1, and does nothing, for anything else.
extern "C" DWORD WINAPI ThreadPoolWorkItemCallback(void* item);

}  // namespace vqsm
