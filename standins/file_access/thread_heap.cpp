// The library's `operator new` and `operator delete`. Each member that is opened costs a few dozen
// small blocks, and the process heap takes one lock for every block, which threads that open
// members of different archives would otherwise queue for. So each thread keeps some of the small
// blocks that it frees, by powers of two, and takes its next ones from them.

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr int kKinds = 7;  ///< Blocks of 16, 32, ... 1024 bytes.
constexpr size_t kSmallest = 16;
constexpr int kKeptOfEach = 8;
constexpr int kLarge = kKinds;

/// Before the block; 16 bytes, so that the block keeps the heap's alignment, whatever it is.
struct Prefix {
  int kind;
  int unused[3];
};
static_assert(sizeof(Prefix) == 16);

struct Kept {
  void* blocks[kKinds][kKeptOfEach];
  int counts[kKinds];
};

int KindOf(size_t size) {
  int kind = 0;
  for (size_t room = kSmallest; room < size; room *= 2) {
    if (++kind == kLarge) return kLarge;
  }
  return kind;
}

/// Gives back what a thread kept; when it ends, and for every thread when the library is unloaded.
void WINAPI GiveBack(void* data) {
  auto* kept = static_cast<Kept*>(data);
  if (!kept) return;
  for (int kind = 0; kind < kKinds; ++kind) {
    for (int i = 0; i < kept->counts[kind]; ++i) std::free(kept->blocks[kind][i]);
  }
  std::free(kept);
}

/// Made at the first allocation, which may come before any constructor has run.
constinit std::atomic<DWORD> g_slot = FLS_OUT_OF_INDEXES;
/// Once the library is being unloaded, or when the process had no slot left: the system is not
/// asked again at every allocation, as its search for a slot locks the whole process.
constinit std::atomic<bool> g_withoutSlot = false;

// Blocks that static objects free after this go straight back to the heap.
[[gnu::destructor]] void CloseSlot() {
  g_withoutSlot = true;
  const DWORD slot = g_slot.exchange(FLS_OUT_OF_INDEXES);
  if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);
}

DWORD Slot() {
  DWORD slot = g_slot;
  if (slot != FLS_OUT_OF_INDEXES || g_withoutSlot) return slot;
  const DWORD made = FlsAlloc(GiveBack);
  if (made == FLS_OUT_OF_INDEXES) g_withoutSlot = true;
  if (made != FLS_OUT_OF_INDEXES && !g_slot.compare_exchange_strong(slot, made)) FlsFree(made);
  return g_slot;
}

Kept* KeptByThread() {
  const DWORD slot = Slot();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  if (auto* kept = static_cast<Kept*>(FlsGetValue(slot))) return kept;
  auto* kept = static_cast<Kept*>(std::calloc(1, sizeof(Kept)));
  if (kept && !FlsSetValue(slot, kept)) {
    std::free(kept);
    return nullptr;
  }
  return kept;
}

void* Allocate(size_t size) {
  const int kind = KindOf(size);
  Kept* kept = kind != kLarge ? KeptByThread() : nullptr;
  void* block =
      kept && kept->counts[kind] != 0 ? kept->blocks[kind][--kept->counts[kind]] : nullptr;
  if (!block && size <= SIZE_MAX - sizeof(Prefix)) {
    block = std::malloc(sizeof(Prefix) + (kind != kLarge ? kSmallest << kind : size));
  }
  if (!block) return nullptr;
  static_cast<Prefix*>(block)->kind = kind;
  return static_cast<Prefix*>(block) + 1;
}

void Free(void* data) {
  if (!data) return;
  Prefix* block = static_cast<Prefix*>(data) - 1;
  const int kind = block->kind;
  Kept* kept = kind != kLarge ? KeptByThread() : nullptr;
  if (kept && kept->counts[kind] < kKeptOfEach) {
    kept->blocks[kind][kept->counts[kind]++] = block;
  } else {
    std::free(block);
  }
}

}  // namespace

// The array and non-throwing forms of the standard library call these.

void* operator new(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { Free(block); }

void operator delete(void* block, size_t /*size*/) noexcept { Free(block); }
