#include "host/util/program_heap.h"

#include <new>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vqsm::test
