#include "host/util/program_heap.h"

#include <windows.h>

#include <array>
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

// Under Wine the C run time's heap has one lock for all threads, and the scan of each member of an
// archive allocates and frees dozens of small blocks. So each thread keeps a few freed small blocks
// of each size for its next allocations. Blocks are still taken from `malloc` and given back to
// `free`: when a thread's shelf for a size is full, when a pool thread ends a work item, when a
// thread ends and when the library is unloaded.

/// In front of each block; as large as the run time's alignment, which the block keeps. The run
/// time gives less than 16 under Wine, so the header may not ask for it.
struct BlockHeader {
  uint32_t sizeClass;
  uint32_t unused[3];
};
static_assert(sizeof(BlockHeader) == ProgramHeap::kBlockOverhead);

/// Class n holds blocks of n steps; class 0 is not used, as a freed block holds a link.
constexpr size_t kClassStep = 16;
constexpr uint32_t kClasses = 32;           ///< Blocks of up to 512 bytes are kept.
constexpr uint32_t kUnkept = kClasses + 1;  ///< The class of larger blocks.
constexpr size_t kBytesOnShelf = 1024;      ///< For each size, or 4 blocks; 41 KiB a thread in all.
constexpr uint32_t kLeastBlocksOnShelf = 4;

/// A freed block on a shelf links to the next one through its first bytes.
struct FreeBlock {
  FreeBlock* next;
};

struct Shelf {
  FreeBlock* first = nullptr;
  uint32_t count = 0;
};

/// One for each thread that has freed a small block. Only its thread uses it.
struct ThreadShelves {
  std::array<Shelf, kClasses + 1> shelves;
};

uint32_t ClassOf(size_t size) {
  if (size > kClasses * kClassStep) return kUnkept;
  return size == 0 ? 1 : static_cast<uint32_t>((size + kClassStep - 1) / kClassStep);
}

size_t BlockSize(uint32_t sizeClass) { return sizeClass * kClassStep; }

uint32_t MostOnShelf(uint32_t sizeClass) {
  const size_t blocks = kBytesOnShelf / BlockSize(sizeClass);
  return blocks < kLeastBlocksOnShelf ? kLeastBlocksOnShelf : static_cast<uint32_t>(blocks);
}

/// Gives every block back, and the shelves themselves. Called when a thread ends and when the
/// library is unloaded, for each thread that has shelves.
void WINAPI EmptyShelves(void* data) {
  auto* shelves = static_cast<ThreadShelves*>(data);
  if (!shelves) return;
  for (Shelf& shelf : shelves->shelves) {
    while (FreeBlock* block = shelf.first) {
      shelf.first = block->next;
      std::free(reinterpret_cast<BlockHeader*>(block) - 1);
    }
  }
  std::free(shelves);
}

/// The thread's slot, made at the first use; none once the library is being unloaded, nor when
/// the process had none left then.
constinit std::atomic<DWORD> g_shelfSlot = FLS_OUT_OF_INDEXES;
/// Set once there will be no slot, so that no allocation asks the system for one again: its
/// search takes a lock of the whole process, and a host may have taken every slot there is.
constinit std::atomic<bool> g_withoutShelves = false;

DWORD ShelfSlot() {
  DWORD slot = g_shelfSlot.load(std::memory_order_acquire);
  if (slot != FLS_OUT_OF_INDEXES || g_withoutShelves) return slot;
  const DWORD made = FlsAlloc(EmptyShelves);
  if (made == FLS_OUT_OF_INDEXES) {
    g_withoutShelves = true;
    return made;
  }
  if (!g_shelfSlot.compare_exchange_strong(slot, made)) {
    FlsFree(made);
    return slot;
  }
  return made;
}

/// Null when the thread has none and `make` is false, or when none can be made.
ThreadShelves* Shelves(bool make) {
  const DWORD slot = ShelfSlot();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  auto* shelves = static_cast<ThreadShelves*>(FlsGetValue(slot));
  if (shelves || !make) return shelves;
  void* room = std::malloc(sizeof(ThreadShelves));
  if (!room) return nullptr;
  shelves = new (room) ThreadShelves;
  if (!FlsSetValue(slot, shelves)) {
    std::free(room);
    return nullptr;
  }
  return shelves;
}

void* TakeFromShelf(uint32_t sizeClass) {
  ThreadShelves* shelves = sizeClass != kUnkept ? Shelves(/*make=*/false) : nullptr;
  if (!shelves) return nullptr;
  Shelf& shelf = shelves->shelves[sizeClass];
  FreeBlock* block = shelf.first;
  if (!block) return nullptr;
  shelf.first = block->next;
  --shelf.count;
  return reinterpret_cast<BlockHeader*>(block) - 1;
}

bool PutOnShelf(BlockHeader* header) {
  const uint32_t sizeClass = header->sizeClass;
  ThreadShelves* shelves = sizeClass != kUnkept ? Shelves(/*make=*/true) : nullptr;
  if (!shelves) return false;
  Shelf& shelf = shelves->shelves[sizeClass];
  if (shelf.count >= MostOnShelf(sizeClass)) return false;
  auto* block = reinterpret_cast<FreeBlock*>(header + 1);
  block->next = shelf.first;
  shelf.first = block;
  ++shelf.count;
  return true;
}

/// Static objects may still free blocks after this; those go straight back to `free`.
[[gnu::destructor]] void CloseShelves() {
  g_withoutShelves = true;
  const DWORD slot = g_shelfSlot.exchange(FLS_OUT_OF_INDEXES);
  if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);  // Empties the shelves of every thread.
}

}  // namespace

void* ProgramHeap::Allocate(size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  const uint32_t sizeClass = ClassOf(size);
  void* block = TakeFromShelf(sizeClass);
  if (!block) {
    block = std::malloc(sizeof(BlockHeader) + (sizeClass != kUnkept ? BlockSize(sizeClass) : size));
  }
  if (!block) return nullptr;
  auto* header = static_cast<BlockHeader*>(block);
  header->sizeClass = sizeClass;
  ++g_liveBlocks;
  return header + 1;
}

void ProgramHeap::Free(void* block) {
  if (!block) return;
  --g_liveBlocks;
  BlockHeader* header = static_cast<BlockHeader*>(block) - 1;
  if (!PutOnShelf(header)) std::free(header);
}

int32_t ProgramHeap::LiveBlocks() { return g_liveBlocks; }

void ProgramHeap::ReleaseThreadBlocks() {
  const DWORD slot = g_shelfSlot.load(std::memory_order_acquire);
  if (slot == FLS_OUT_OF_INDEXES) return;
  void* shelves = FlsGetValue(slot);
  if (!shelves || !FlsSetValue(slot, nullptr)) return;
  EmptyShelves(shelves);
}

uint32_t ProgramHeap::ThreadKeptBlocks() {
  const ThreadShelves* shelves = Shelves(/*make=*/false);
  uint32_t blocks = 0;
  if (shelves) {
    for (const Shelf& shelf : shelves->shelves) blocks += shelf.count;
  }
  return blocks;
}

}  // namespace vqsm

// The standard library's array and non-throwing forms call these.

void* operator new(size_t size) {
  void* block = vqsm::ProgramHeap::Allocate(size);
  if (!block) throw vqsm::AllocationFailure();
  return block;
}

void operator delete(void* block) noexcept { vqsm::ProgramHeap::Free(block); }

void operator delete(void* block, size_t /*size*/) noexcept { vqsm::ProgramHeap::Free(block); }
