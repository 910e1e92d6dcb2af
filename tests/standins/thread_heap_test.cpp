// The file-access stand-in's heap, through a DLL that takes its C allocations from it as the
// stand-in does.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/import_patch.h"

namespace vqsm::test {
namespace {

class KeptHeap {
 public:
  KeptHeap() = default;
  ~KeptHeap() { FreeLibrary(module_); }
  KeptHeap(const KeptHeap&) = delete;
  KeptHeap& operator=(const KeptHeap&) = delete;

 private:
  HMODULE module_ = LoadLibraryW(L"kept_heap.dll");

 public:
  void* (*malloc)(size_t) = RealFunction<void*(size_t)>(L"kept_heap", "KeptHeapMalloc");
  void* (*realloc)(void*, size_t) = RealFunction<void*(void*, size_t)>(L"kept_heap",
                                                                       "KeptHeapRealloc");
  void (*free)(void*) = RealFunction<void(void*)>(L"kept_heap", "KeptHeapFree");
};

bool EveryHeapIsValid() {
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr));
  GetProcessHeaps(heaps.size(), heaps.data());
  return std::ranges::all_of(heaps, [](HANDLE heap) { return HeapValidate(heap, 0, nullptr); });
}

TEST(StandInHeap, AllocatingAndFreeingKeepTheLastError) {
  const KeptHeap heap;
  ASSERT_TRUE(heap.malloc);
  const auto check = [&heap] {
    // Kept sizes and larger ones, on a thread that keeps none yet and then on one that does.
    for (const size_t size : {0, 100, 3000, 100000, 100}) {
      SetLastError(ERROR_LOCK_VIOLATION);
      void* block = heap.malloc(size);
      EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION) << "allocating " << size;
      block = heap.realloc(block, 2 * size + 1);
      EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION) << "growing " << size;
      heap.free(block);
      EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION) << "freeing " << size;
    }
  };
  std::thread(check).join();
  check();
}

/// Were it taken for one of the heap's own, the bytes in front of it, which belong to its
/// neighbour, would tell it where to keep the block, and the heap would hand it out again.
TEST(StandInHeap, ABlockOfTheRunTimeThatReachesItsFreeGoesBackToTheRunTime) {
  const KeptHeap heap;
  ASSERT_TRUE(heap.malloc);
  heap.free(heap.malloc(64));  // The thread keeps blocks from now on.
  auto* runTimeMalloc = RealFunction<void*(size_t)>(L"msvcrt", "malloc");
  constexpr uint32_t kClassOf64Bytes = 2;
  std::set<void*> foreign;
  for (int i = 0; i < 64; ++i) {
    auto* block = static_cast<uint32_t*>(runTimeMalloc(40));
    std::fill_n(block, 10, kClassOf64Bytes);
    foreign.insert(block);
  }
  for (void* block : foreign) heap.free(block);

  std::vector<void*> ours;
  for (int i = 0; i < 64; ++i) {
    void* block = heap.malloc(64);
    EXPECT_FALSE(foreign.contains(block));
    std::memset(block, 0xEE, 64);
    ours.push_back(block);
  }
  for (void* block : ours) heap.free(block);
  EXPECT_TRUE(EveryHeapIsValid());
}

}  // namespace
}  // namespace vqsm::test
