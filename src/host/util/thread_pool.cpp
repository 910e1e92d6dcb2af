#include "host/util/thread_pool.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "host/crash/fault_guard.h"
#include "host/settings/settings.h"
#include "host/util/boundary.h"
#include "host/util/handles.h"
#include "host/util/module_exit.h"
#include "host/util/program_heap.h"

namespace vqsm {

namespace {

/// A semaphore that calls into the kernel only while a thread has to wait.
class Slots {
 public:
  explicit Slots(uint32_t count) : free_(count) {}

  bool IsUsable() const { return static_cast<bool>(released_); }

  /// False when the wait fails.
  bool Acquire() {
    if (TryAcquire()) return true;
    ++waiters_;
    const ScopeExit leave([this] { --waiters_; });
    while (!TryAcquire()) {
      if (WaitForSingleObject(released_.Get(), INFINITE) != WAIT_OBJECT_0) return false;
    }
    return true;
  }

  void Release() {
    ++free_;
    if (waiters_ != 0) ReleaseSemaphore(released_.Get(), 1, nullptr);
  }

 private:
  bool TryAcquire() {
    for (uint32_t free = free_; free != 0;) {
      if (free_.compare_exchange_weak(free, free - 1)) return true;
    }
    return false;
  }

  std::atomic<uint32_t> free_;
  std::atomic<uint32_t> waiters_ = 0;
  HandleHolder released_{CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr)};
};

}  // namespace

struct ThreadPoolState {
  explicit ThreadPoolState(uint32_t concurrency) : slots(concurrency) {}

  Slots slots;
  HandleHolder finished{CreateAutoResetEvent()};
  std::atomic<uint32_t> pending = 0;
};

namespace {

// MinGW declares this flag only for some system versions.
constexpr ULONG kTransferImpersonation = 0x100;
constexpr DWORD kItemRefused = static_cast<DWORD>(-1);

/// What the system calls for an item. It leaves as module_exit.h describes.
[[gnu::naked]] DWORD WINAPI EnterModule(void* /*item*/) {
  asm("pushl 4(%esp)\n"
      "call _ThreadPoolWorkItemCallback@4\n"
      "movl $_g_threadsInModule, 4(%esp)\n"
      "jmp *__imp__InterlockedDecrement@4\n");
}

/// Hands an item that has its slot to the system.
bool QueueItem(const std::shared_ptr<ThreadPoolState>& pool, ThreadPoolEx::Function function,
               void* argument) {
  // Made this late so that it is destroyed ahead of the services that exist by now.
  static const ScopeExit waitAtUnload(&WaitForThreadsToLeave);

  auto item = std::make_unique<ThreadPoolWorkItem>(
      ThreadPoolWorkItem{.argument = argument, .function = function, .pool = pool});
  ++pool->pending;
  InterlockedIncrement(&g_threadsInModule);
  if (!QueueUserWorkItem(EnterModule, item.get(),
                         WT_EXECUTELONGFUNCTION | kTransferImpersonation)) {
    InterlockedDecrement(&g_threadsInModule);
    --pool->pending;
    return false;
  }
  return item.release() != nullptr;  // The pool thread frees it.
}

void RunWorkItem(const ThreadPoolWorkItem& item) {
  RunGuarded([&] { item.function(item.argument); });
  ThreadPoolState& pool = *item.pool;
  if (--pool.pending == 0) SetEvent(pool.finished.Get());
  pool.slots.Release();
}

}  // namespace

[[gnu::used]] DWORD WINAPI ThreadPoolWorkItemCallback(void* item) {
  auto* workItem = static_cast<ThreadPoolWorkItem*>(item);
  if (!workItem || workItem->size != ThreadPoolWorkItem::kSize) return kItemRefused;
  {
    const std::unique_ptr<ThreadPoolWorkItem> owned(workItem);
    RunWorkItem(*owned);
  }
  // Only now, as freeing the item and the pool's last reference gives the thread blocks to keep.
  ProgramHeap::GiveBackKeptBlocks();
  return 0;
}

ThreadPoolEx::ThreadPoolEx(uint32_t concurrency)
    : state_(std::make_shared<ThreadPoolState>(std::max(concurrency, 1U))) {}

bool ThreadPoolEx::Submit(Function function, void* argument) {
  if (!state_->finished || !state_->slots.IsUsable()) return false;
  if (state_->slots.Acquire()) {
    if (AtBoundary(false, [&] { return QueueItem(state_, function, argument); })) return true;
    state_->slots.Release();
  }
  SetEvent(state_->finished.Get());
  return false;
}

uint32_t ThreadPoolEx::PendingCount() const { return state_->pending; }

void ThreadPoolEx::WaitUntilIdle() const {
  if (state_->pending == 0) return;
  do {
    CheckWait(WaitForSingleObject(state_->finished.Get(), INFINITE));
  } while (state_->pending != 0);
  // The event wakes only one waiter, who passes the news on.
  SetEvent(state_->finished.Get());
}

ThreadPoolEx& GetThreadPool() {
  static ThreadPoolEx pool(GetSettings().MaxThreadsInThreadPool);
  return pool;
}

}  // namespace vqsm
