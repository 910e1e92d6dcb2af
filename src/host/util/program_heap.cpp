#include "host/util/program_heap.h"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "host/util/last_error.h"

namespace vqsm {
namespace {

constinit std::atomic<int32_t> g_liveBlocks = 0;

class AllocationFailure : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// Under Wine the C run time's heap has one lock for all threads, and the scan of each member of an
// archive allocates and frees dozens of small blocks. So each thread keeps a few freed small blocks
// of each size class for its next allocations. Blocks are still taken from `malloc` and given back
// to `free`: when a thread keeps as many of a class as it may, when a pool thread ends a work item,
// when a thread ends and when the library is unloaded.
//
// Under Wine, reading a thread's slot clears its last error, which callers of the heap may be about
// to read: every slot call keeps it.

/// In front of each block; as large as the run time's alignment, which the block keeps. The run
/// time gives less than 16 under Wine, so the header may not ask for it.
struct BlockHeader {
  uint32_t sizeClass;
  uint32_t unused[3];
};
static_assert(sizeof(BlockHeader) == ProgramHeap::kBlockOverhead);

/// Class n holds blocks of n steps; class 0 is not used, as a kept block holds a link.
constexpr size_t kClassStep = 16;
constexpr uint32_t kClasses = 32;           ///< Blocks of up to 512 bytes are kept.
constexpr uint32_t kUnkept = kClasses + 1;  ///< The class of larger blocks.
constexpr size_t kKeptBytesOfClass = 1024;  ///< Or 4 blocks; 41 KiB a thread in all.
constexpr uint32_t kLeastKeptOfClass = 4;

/// A kept block links to the next one of its class through its first bytes.
struct KeptBlock {
  KeptBlock* next;
};

struct KeptOfClass {
  KeptBlock* first = nullptr;
  uint32_t count = 0;
};

/// What one thread keeps. Only its thread uses it.
struct KeptBlocks {
  std::array<KeptOfClass, kClasses + 1> classes;
};

uint32_t ClassOf(size_t size) {
  if (size > kClasses * kClassStep) return kUnkept;
  return size == 0 ? 1 : static_cast<uint32_t>((size + kClassStep - 1) / kClassStep);
}

size_t BlockSize(uint32_t sizeClass) { return sizeClass * kClassStep; }

uint32_t MostKeptOf(uint32_t sizeClass) {
  const size_t blocks = kKeptBytesOfClass / BlockSize(sizeClass);
  return blocks < kLeastKeptOfClass ? kLeastKeptOfClass : static_cast<uint32_t>(blocks);
}

/// Gives every kept block back, and the store itself. Called when a thread ends and when the
/// library is unloaded, for each thread that keeps blocks.
void WINAPI GiveBackAll(void* data) {
  auto* kept = static_cast<KeptBlocks*>(data);
  if (!kept) return;
  for (KeptOfClass& ofClass : kept->classes) {
    while (KeptBlock* block = ofClass.first) {
      ofClass.first = block->next;
      std::free(reinterpret_cast<BlockHeader*>(block) - 1);
    }
  }
  std::free(kept);
}

/// The slot of the threads' stores, made at the first use; none once the library is being
/// unloaded, nor when the process had none left then.
constinit std::atomic<DWORD> g_keptSlot = FLS_OUT_OF_INDEXES;
/// Set once there will be no slot, so that no allocation asks the system for one again: its
/// search takes a lock of the whole process, and a host may have taken every slot there is.
constinit std::atomic<bool> g_withoutKeptBlocks = false;

DWORD KeptSlot() {
  DWORD slot = g_keptSlot.load(std::memory_order_acquire);
  if (slot != FLS_OUT_OF_INDEXES || g_withoutKeptBlocks) return slot;
  const KeepLastError error;
  const DWORD made = FlsAlloc(GiveBackAll);
  if (made == FLS_OUT_OF_INDEXES) {
    g_withoutKeptBlocks = true;
    return made;
  }
  if (!g_keptSlot.compare_exchange_strong(slot, made)) {
    FlsFree(made);
    return slot;
  }
  return made;
}

/// Null when the thread keeps nothing and `make` is false, or when no store can be made. Only an
/// allocation makes one: a thread that is ending frees blocks after its store has been given back,
/// and one made then would never be.
KeptBlocks* KeptByThread(bool make) {
  const DWORD slot = KeptSlot();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  const KeepLastError error;
  auto* kept = static_cast<KeptBlocks*>(FlsGetValue(slot));
  if (kept || !make) return kept;
  void* room = std::malloc(sizeof(KeptBlocks));
  if (!room) return nullptr;
  kept = new (room) KeptBlocks;
  if (!FlsSetValue(slot, kept)) {
    std::free(room);
    return nullptr;
  }
  return kept;
}

void* TakeKept(uint32_t sizeClass) {
  KeptBlocks* kept = sizeClass != kUnkept ? KeptByThread(/*make=*/true) : nullptr;
  if (!kept) return nullptr;
  KeptOfClass& ofClass = kept->classes[sizeClass];
  KeptBlock* block = ofClass.first;
  if (!block) return nullptr;
  ofClass.first = block->next;
  --ofClass.count;
  return reinterpret_cast<BlockHeader*>(block) - 1;
}

bool Keep(BlockHeader* header) {
  const uint32_t sizeClass = header->sizeClass;
  KeptBlocks* kept = sizeClass != kUnkept ? KeptByThread(/*make=*/false) : nullptr;
  if (!kept) return false;
  KeptOfClass& ofClass = kept->classes[sizeClass];
  if (ofClass.count >= MostKeptOf(sizeClass)) return false;
  auto* block = reinterpret_cast<KeptBlock*>(header + 1);
  block->next = ofClass.first;
  ofClass.first = block;
  ++ofClass.count;
  return true;
}

/// Static objects may still free blocks after this; those go straight back to `free`.
[[gnu::destructor]] void CloseKeptBlocks() {
  g_withoutKeptBlocks = true;
  const DWORD slot = g_keptSlot.exchange(FLS_OUT_OF_INDEXES);
  if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);  // Gives back what every thread keeps.
}

}  // namespace

void* ProgramHeap::Allocate(size_t size) {
  if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  const uint32_t sizeClass = ClassOf(size);
  void* block = TakeKept(sizeClass);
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
  if (!Keep(header)) std::free(header);
}

int32_t ProgramHeap::LiveBlocks() { return g_liveBlocks; }

void ProgramHeap::GiveBackKeptBlocks() {
  const DWORD slot = g_keptSlot.load(std::memory_order_acquire);
  if (slot == FLS_OUT_OF_INDEXES) return;
  const KeepLastError error;
  void* kept = FlsGetValue(slot);
  if (!kept || !FlsSetValue(slot, nullptr)) return;
  GiveBackAll(kept);
}

uint32_t ProgramHeap::ThreadKeptBlocks() {
  const KeptBlocks* kept = KeptByThread(/*make=*/false);
  uint32_t blocks = 0;
  if (kept) {
    for (const KeptOfClass& ofClass : kept->classes) blocks += ofClass.count;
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
