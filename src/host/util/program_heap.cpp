#include "host/util/program_heap.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vqsm {
namespace {

constinit std::atomic<int32_t> g_liveBlocks = 0;

class AllocationFailure : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace

void* ProgramHeap::Allocate(size_t size) {
  void* block = std::malloc(size);
  if (block) ++g_liveBlocks;
  return block;
}

void ProgramHeap::Free(void* block) {
  if (!block) return;
  --g_liveBlocks;
  std::free(block);
}

int32_t ProgramHeap::LiveBlocks() { return g_liveBlocks; }

}  // namespace vqsm

// The standard library's array and non-throwing forms call these.

void* operator new(size_t size) {
  void* block = vqsm::ProgramHeap::Allocate(size);
  if (!block) throw vqsm::AllocationFailure();
  return block;
}

void operator delete(void* block) noexcept { vqsm::ProgramHeap::Free(block); }

void operator delete(void* block, size_t /*size*/) noexcept { vqsm::ProgramHeap::Free(block); }
