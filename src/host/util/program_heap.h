/// The allocator behind the global `operator new` and `operator delete`. Any thread may use it,
/// also before the first constructor has run. Neither allocating nor freeing changes the thread's
/// last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vqsm {

class ProgramHeap {
 public:
  /// Each block asks the C run time for this much more than its size; small ones are rounded up.
  static constexpr size_t kBlockOverhead = 16;

  /// Null when memory is exhausted.
  static void* Allocate(size_t size);
  static void Free(void* block);
  /// The number of blocks that were allocated and not yet freed.
  static int32_t LiveBlocks();
  /// Gives the run time the freed blocks that the calling thread keeps for itself, as a pool
  /// thread does after each work item: it may idle long, or never run an item of ours again.
  static void GiveBackKeptBlocks();
  /// The freed blocks that the calling thread keeps for its next allocations.
  static uint32_t ThreadKeptBlocks();
};

struct HeapBlockDeleter {
  void operator()(void* block) const { ProgramHeap::Free(block); }
};

/// Owns a block of `ProgramHeap::Allocate`.
using HeapBlock = std::unique_ptr<void, HeapBlockDeleter>;

}  // namespace vqsm
