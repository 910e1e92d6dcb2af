#include "host/util/program_heap.h"

#include <windows.h>

#include <algorithm>
#include <new>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/util/module_exit.h"
#include "host/util/thread_pool.h"
#include "support/process_heap.h"

namespace vqsm::test {
namespace {

TEST(ProgramHeap, CountsTheBlocksOfEveryFormOfNew) {
  const int32_t before = ProgramHeap::LiveBlocks();
  void* volatile single = operator new(0);
  void* volatile array = operator new[](10, std::nothrow);
  EXPECT_EQ(ProgramHeap::LiveBlocks(), before + 2);
  operator delete(single);
  operator delete[](array);
  ProgramHeap::Free(nullptr);
  EXPECT_EQ(ProgramHeap::LiveBlocks(), before);
}

TEST(ProgramHeap, ExhaustionThrowsAndCountsNothing) {
  const int32_t before = ProgramHeap::LiveBlocks();
  const volatile size_t tooMuch = 0xFFF00000;
  try {
    void* volatile block = operator new(tooMuch);
    FAIL() << block;
  } catch (const std::bad_alloc& failure) {
    EXPECT_STREQ(failure.what(), "bad allocation");
  }
  EXPECT_EQ(ProgramHeap::LiveBlocks(), before);
}

TEST(ProgramHeap, AllocatingAndFreeingKeepTheLastError) {
  const auto check = [] {
    // Kept sizes and larger ones, on a thread that keeps none yet and then on one that does.
    for (const size_t size : {0, 100, 512, 513, 100000, 100}) {
      SetLastError(ERROR_LOCK_VIOLATION);
      void* block = ProgramHeap::Allocate(size);
      EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION) << "allocating " << size;
      ProgramHeap::Free(block);
      EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION) << "freeing " << size;
    }
    ProgramHeap::GiveBackKeptBlocks();
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION) << "giving back";
  };
  std::thread(check).join();
  check();
}

void WINAPI FreeBlock(void* block) { ProgramHeap::Free(block); }

/// The callbacks of a thread's slots run in the order of the slots, so this one's runs after the
/// heap's has given back what the thread kept.
TEST(ProgramHeap, AThreadThatFreesAsItEndsKeepsNothing) {
  const DWORD slot = FlsAlloc(FreeBlock);
  ASSERT_NE(slot, FLS_OUT_OF_INDEXES);
  const auto freeAtTheEnd = [slot] { FlsSetValue(slot, ProgramHeap::Allocate(64)); };
  std::thread(freeAtTheEnd).join();  // The first may leave what the run time keeps.
  const size_t before = HeapBytesInUse();
  for (int thread = 0; thread < 100; ++thread) std::thread(freeAtTheEnd).join();
  FlsFree(slot);
  // Each would have left a store of some 300 bytes.
  EXPECT_LT(HeapBytesInUse(), before + 8 * 1024);
}

/// Small blocks of every size that a thread may keep for itself, many of each.
void AllocateAndFreeSmallBlocks() {
  std::vector<void*> blocks;
  for (size_t size = 0; size <= 600; size += 8) {
    for (int i = 0; i < 100; ++i) blocks.push_back(ProgramHeap::Allocate(size));
  }
  for (void* block : blocks) ProgramHeap::Free(block);
}

TEST(ProgramHeap, AThreadGivesBackTheBlocksItKeptWhenItEnds) {
  std::thread(AllocateAndFreeSmallBlocks).join();  // The first may leave what the run time keeps.
  const size_t before = HeapBytesInUse();
  for (int thread = 0; thread < 4; ++thread) std::thread(AllocateAndFreeSmallBlocks).join();
  // Each of them would keep more than 40 KiB.
  EXPECT_LT(HeapBytesInUse(), before + 64 * 1024);
}

TEST(ProgramHeap, APoolThreadKeepsNoBlocksOnceItsItemIsDone) {
  ThreadPoolEx pool(1);
  const auto work = [](void*) { AllocateAndFreeSmallBlocks(); };
  ASSERT_TRUE(pool.Submit(work, nullptr));  // The first may leave what the run time keeps.
  pool.WaitUntilIdle();
  WaitForThreadsToLeave();  // An item is done before its thread gives its blocks back.
  const size_t before = HeapBytesInUse();
  for (int item = 0; item < 4; ++item) ASSERT_TRUE(pool.Submit(work, nullptr));
  pool.WaitUntilIdle();
  WaitForThreadsToLeave();
  // The pool's threads live on; each would keep more than 40 KiB.
  EXPECT_LT(HeapBytesInUse(), before + 16 * 1024);
}

struct ItemStart {
  DWORD thread = 0;
  uint32_t keptBlocks = 0;
};

/// Freeing the item itself, after its function, must not leave blocks on the thread either.
TEST(ProgramHeap, APoolThreadStartsEachItemWithNothingKept) {
  ThreadPoolEx pool(1);
  std::vector<ItemStart> starts(16);
  for (ItemStart& start : starts) {
    const auto work = [](void* argument) {
      *static_cast<ItemStart*>(argument) = {GetCurrentThreadId(), ProgramHeap::ThreadKeptBlocks()};
      AllocateAndFreeSmallBlocks();
    };
    ASSERT_TRUE(pool.Submit(work, &start));
    pool.WaitUntilIdle();
  }
  std::vector<DWORD> threads;
  for (const ItemStart& start : starts) {
    EXPECT_EQ(start.keptBlocks, 0U) << "on thread " << start.thread;
    threads.push_back(start.thread);
  }
  std::ranges::sort(threads);
  // Else no thread ran a second item, and nothing was shown.
  ASSERT_NE(std::ranges::adjacent_find(threads), threads.end());
}

}  // namespace
}  // namespace vqsm::test
