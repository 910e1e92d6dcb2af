#include "host/util/thread_pool.h"

#include <windows.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "host/settings/settings.h"
#include "host/util/handles.h"
#include "host/util/libraries.h"
#include "host/util/module_exit.h"
#include "host/util/program_heap.h"
#include "support/import_patch.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

HandleHolder NewEvent() { return HandleHolder(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }
void WaitForEvent(void* event) { WaitForSingleObject(event, INFINITE); }
void Increment(void* counter) { ++*static_cast<std::atomic<int>*>(counter); }

/// Fails a wait that would block.
DWORD WINAPI ImpatientWait(HANDLE object, DWORD /*limitMs*/) {
  return WaitForSingleObjectEx(object, 0, FALSE) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_FAILED;
}

/// How many items the pool takes before a submission would block.
uint32_t CountSlots(ThreadPoolEx& pool) {
  const HandleHolder gate = NewEvent();
  uint32_t slots = 0;
  {
    const ImportPatch patch("WaitForSingleObject", &ImpatientWait);
    const auto block = [](void* event) { WaitForSingleObjectEx(event, INFINITE, FALSE); };
    while (slots < 10 && pool.Submit(block, gate.Get())) ++slots;
  }
  EXPECT_EQ(pool.PendingCount(), slots);
  SetEvent(gate.Get());
  WaitForThreadsToLeave();
  return slots;
}

TEST(ThreadPool, HasAsManySlotsAsAskedForAndAtLeastOne) {
  ThreadPoolEx none(0);
  EXPECT_EQ(CountSlots(none), 1u);
  ThreadPoolEx huge(UINT32_MAX);
  EXPECT_EQ(CountSlots(huge), 10u);

  GetSettings().MaxThreadsInThreadPool = 3;
  EXPECT_EQ(CountSlots(GetThreadPool()), 3u);
  GetSettings().MaxThreadsInThreadPool = 5;
  EXPECT_EQ(CountSlots(GetThreadPool()), 3u);
}

TEST(ThreadPool, MayBeDestroyedAsSoonAsItIsIdle) {
  const int32_t blocksBefore = ProgramHeap::LiveBlocks();
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> done = 0;
    ThreadPoolEx pool(2);
    for (int item = 0; item < 5; ++item) ASSERT_TRUE(pool.Submit(Increment, &done));
    pool.WaitUntilIdle();
    ASSERT_EQ(done, 5);
  }
  WaitForThreadsToLeave();
  EXPECT_EQ(ProgramHeap::LiveBlocks(), blocksBefore);
}

HANDLE g_poolIsGone = nullptr;
std::atomic<int> g_lateSignals = 0;

BOOL WINAPI SetEventOnceThePoolIsGone(HANDLE event) {
  WaitForEvent(g_poolIsGone);
  g_lateSignals += RealFunction<decltype(SetEvent)>(L"kernel32", "SetEvent")(event);
  return TRUE;
}

TEST(ThreadPool, AWorkerStillHasItsEventAfterThePoolIsDestroyed) {
  const HandleHolder poolIsGone = NewEvent();
  g_poolIsGone = poolIsGone.Get();
  const ImportPatch patch("SetEvent", &SetEventOnceThePoolIsGone);
  {
    ThreadPoolEx pool(1);
    ASSERT_TRUE(pool.Submit([](void*) {}, nullptr));
    while (pool.PendingCount() != 0) std::this_thread::yield();
  }
  patch.Original()(g_poolIsGone);
  WaitForThreadsToLeave();
  EXPECT_EQ(g_lateSignals, 1);
}

TEST(ThreadPool, WakesEveryWaiter) {
  const HandleHolder gate = NewEvent();
  ThreadPoolEx pool(1);
  ASSERT_TRUE(pool.Submit(WaitForEvent, gate.Get()));
  std::jthread waiters[3];
  for (std::jthread& waiter : waiters) {
    std::atomic<bool> started = false;
    waiter = std::jthread([&] {
      started = true;
      pool.WaitUntilIdle();
    });
    while (!started) std::this_thread::yield();
  }
  SetEvent(gate.Get());
}

ULONG g_queueFlags = 0;

BOOL WINAPI RefuseToQueue(LPTHREAD_START_ROUTINE /*callback*/, void* /*item*/, ULONG flags) {
  g_queueFlags = flags;
  return FALSE;
}

TEST(ThreadPool, ARefusedItemLeavesNoTrace) {
  std::atomic<int> done = 0;
  ThreadPoolEx pool(1);
  {
    const ImportPatch patch("QueueUserWorkItem", &RefuseToQueue);
    EXPECT_FALSE(pool.Submit(Increment, &done));
  }
  EXPECT_EQ(g_queueFlags, 0x110u) << "long function, with the submitter's impersonation";
  EXPECT_EQ(pool.PendingCount(), 0u);
  EXPECT_EQ(CountSlots(pool), 1u);

  ThreadPoolWorkItem stray{.size = 31, .argument = &done, .function = Increment};
  EXPECT_EQ(ThreadPoolWorkItemCallback(&stray), 0xFFFFFFFF);
  EXPECT_EQ(ThreadPoolWorkItemCallback(nullptr), 0xFFFFFFFF);
  EXPECT_EQ(done, 0);
}

TEST(ThreadPool, FreeLibraryWaitsForALingeringItemAndReallyUnloads) {
  for (int round = 0; round < 20; ++round) {
    BOOL(WINAPI * submit)(HANDLE*) = nullptr;
    const ExportTableEntry table[] = {{submit, "SubmitLingeringItem"}};
    ModuleHolder library = BindLibrary(TestBinaryPath(L"pool_user.dll"), table);
    ASSERT_TRUE(library);
    const HandleHolder reportedDone = NewEvent();
    const HandleHolder reallyDone = NewEvent();
    HANDLE events[] = {reportedDone.Get(), reallyDone.Get()};
    ASSERT_TRUE(submit(events));
    WaitForEvent(reportedDone.Get());

    library.Reset();
    ASSERT_EQ(WaitForSingleObject(reallyDone.Get(), 0), WAIT_OBJECT_0);
    ASSERT_EQ(GetModuleHandleW(L"pool_user.dll"), nullptr);
  }
}

}  // namespace
}  // namespace vqsm::test
