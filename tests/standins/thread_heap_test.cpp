// The file-access stand-in's heap, through a DLL that takes its C allocations from it as the
// stand-in does.
#include <windows.h>

#include <thread>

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

}  // namespace
}  // namespace vqsm::test
