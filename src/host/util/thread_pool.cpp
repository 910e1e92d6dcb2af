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

namespace vqsm {

struct ThreadPoolState {
  explicit ThreadPoolState(LONG concurrency)
      : slots(CreateSemaphoreW(nullptr, concurrency, concurrency, nullptr)),
        finished(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  HandleHolder slots;
  HandleHolder finished;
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
  --pool.pending;
  SetEvent(pool.finished.Get());
  ReleaseSemaphore(pool.slots.Get(), 1, nullptr);
}

}  // namespace

[[gnu::used]] DWORD WINAPI ThreadPoolWorkItemCallback(void* item) {
  auto* workItem = static_cast<ThreadPoolWorkItem*>(item);
  if (!workItem || workItem->size != ThreadPoolWorkItem::kSize) return kItemRefused;
  const std::unique_ptr<ThreadPoolWorkItem> owned(workItem);
  RunWorkItem(*owned);
  return 0;
}

ThreadPoolEx::ThreadPoolEx(uint32_t concurrency)
    : state_(std::make_shared<ThreadPoolState>(
          static_cast<LONG>(std::clamp<uint32_t>(concurrency, 1, LONG_MAX)))) {}

bool ThreadPoolEx::Submit(Function function, void* argument) {
  if (!state_->finished) return false;
  if (WaitForSingleObject(state_->slots.Get(), INFINITE) == WAIT_OBJECT_0) {
    if (AtBoundary(false, [&] { return QueueItem(state_, function, argument); })) return true;
    ReleaseSemaphore(state_->slots.Get(), 1, nullptr);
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
