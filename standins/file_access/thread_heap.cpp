// The library's heap: `operator new` and `operator delete`, and `malloc` and the rest of the C
// family for the archive reader and zlib, which the link sends here (see CMakeLists.txt). Each
// member that is opened costs a few dozen small blocks, an inflate state of some 7 KiB and a
// window of 32 KiB, and the process heap takes one lock for every block, which threads that open
// members of different archives would otherwise queue for. So each thread keeps some of the blocks
// that it frees, by powers of two, and takes its next ones from them.
//
// A block of this heap must never reach the C run time's own `free`, nor one of the run time's
// reach ours: the run time's `_strdup` and `_wcsdup`, whose blocks the archive reader frees, are
// replaced here for that reason.

#include "file_access/thread_heap.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

extern "C" {
void* __real_malloc(size_t size);
void* __real_realloc(void* block, size_t size);
void __real_free(void* block);
}

namespace {

constexpr int kKinds = 12;  ///< Blocks of 16, 32, ... 32768 bytes.
constexpr size_t kSmallest = 16;
constexpr int kFirstLargeKind = 7;  ///< Of 2 KiB and more, a member costs a few.
constexpr int kKeptOfSmall = 8;
constexpr int kKeptOfLarge = 3;
constexpr int kLarge = kKinds;

constexpr int KeptOf(int kind) { return kind < kFirstLargeKind ? kKeptOfSmall : kKeptOfLarge; }
constexpr size_t RoomOf(int kind) { return kSmallest << kind; }

/// Before the block; 16 bytes, so that the block keeps the heap's alignment, whatever it is.
struct Prefix {
  int kind;
  int unused[3];
};
static_assert(sizeof(Prefix) == 16);

struct Kept {
  void* blocks[kKinds][kKeptOfSmall];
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
    for (int i = 0; i < kept->counts[kind]; ++i) __real_free(kept->blocks[kind][i]);
  }
  __real_free(kept);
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

/// Only an allocation makes a thread's store: a thread that is ending frees blocks after its store
/// has been given back, and one made then would be lost.
Kept* KeptByThread(bool make) {
  const DWORD slot = Slot();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  if (auto* kept = static_cast<Kept*>(FlsGetValue(slot))) return kept;
  if (!make) return nullptr;
  auto* kept = static_cast<Kept*>(__real_malloc(sizeof(Kept)));
  if (!kept) return nullptr;
  for (int& count : kept->counts) count = 0;
  if (!FlsSetValue(slot, kept)) {
    __real_free(kept);
    return nullptr;
  }
  return kept;
}

Prefix* PrefixOf(void* data) { return static_cast<Prefix*>(data) - 1; }

void* Allocate(size_t size) {
  const int kind = KindOf(size);
  Kept* kept = kind != kLarge ? KeptByThread(/*make=*/true) : nullptr;
  void* block =
      kept && kept->counts[kind] != 0 ? kept->blocks[kind][--kept->counts[kind]] : nullptr;
  if (!block && size <= SIZE_MAX - sizeof(Prefix)) {
    block = __real_malloc(sizeof(Prefix) + (kind != kLarge ? RoomOf(kind) : size));
  }
  if (!block) return nullptr;
  static_cast<Prefix*>(block)->kind = kind;
  return static_cast<Prefix*>(block) + 1;
}

void Free(void* data) {
  if (!data) return;
  Prefix* block = PrefixOf(data);
  const int kind = block->kind;
  Kept* kept = kind != kLarge ? KeptByThread(/*make=*/false) : nullptr;
  if (kept && kept->counts[kind] < KeptOf(kind)) {
    kept->blocks[kind][kept->counts[kind]++] = block;
  } else {
    __real_free(block);
  }
}

/// A kept block that is large enough stays; a large block is resized by the heap. Otherwise the
/// bytes move to a new block of the size asked for.
void* Reallocate(void* data, size_t size) {
  if (!data) return Allocate(size);
  const int kind = PrefixOf(data)->kind;
  if (kind == kLarge && KindOf(size) == kLarge) {
    if (size > SIZE_MAX - sizeof(Prefix)) return nullptr;
    void* block = __real_realloc(PrefixOf(data), sizeof(Prefix) + size);
    return block ? static_cast<Prefix*>(block) + 1 : nullptr;
  }
  if (kind != kLarge && size <= RoomOf(kind)) return data;
  void* moved = Allocate(size);
  if (!moved) return nullptr;
  // A large block holds at least the largest kept size, and this one is asked to become smaller.
  const size_t room = kind != kLarge ? RoomOf(kind) : size;
  __builtin_memcpy(moved, data, room < size ? room : size);
  Free(data);
  return moved;
}

template <typename Char>
Char* Duplicate(const Char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  auto* copy = static_cast<Char*>(Allocate((length + 1) * sizeof(Char)));
  if (copy) __builtin_memcpy(copy, text, (length + 1) * sizeof(Char));
  return copy;
}

}  // namespace

void xio::GiveBackLargeBlocks() {
  const DWORD slot = g_slot;
  if (slot == FLS_OUT_OF_INDEXES) return;
  auto* kept = static_cast<Kept*>(FlsGetValue(slot));
  if (!kept) return;
  for (int kind = kFirstLargeKind; kind < kKinds; ++kind) {
    for (; kept->counts[kind] != 0; --kept->counts[kind]) {
      __real_free(kept->blocks[kind][kept->counts[kind] - 1]);
    }
  }
}

// The array and non-throwing forms of the standard library call these.

void* operator new(size_t size) {
  if (void* block = Allocate(size)) return block;
  throw std::bad_alloc();
}

void operator delete(void* block) noexcept { Free(block); }

void operator delete(void* block, size_t /*size*/) noexcept { Free(block); }

// What the link calls in place of the C run time's functions. Like them, these set no error code
// when they fail other than by returning null.

extern "C" void* __wrap_malloc(size_t size) { return Allocate(size); }

extern "C" void __wrap_free(void* block) { Free(block); }

extern "C" void* __wrap_calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = Allocate(count * size);
  if (block) __builtin_memset(block, 0, count * size);
  return block;
}

extern "C" void* __wrap_realloc(void* block, size_t size) {
  if (block && size == 0) {
    Free(block);
    return nullptr;
  }
  return Reallocate(block, size);
}

// The archive reader calls the run time's copies of strings through its import table, which the
// link cannot wrap, and the threads library calls `strdup`; these take the place of both.
extern "C" {
char* CopyText(const char* text) asm("_strdup");
char* CopyText(const char* text) { return Duplicate(text); }
extern char* (*const kStrdupImport)(const char*)asm("__imp___strdup");
char* (*const kStrdupImport)(const char*) = &CopyText;

wchar_t* CopyWideText(const wchar_t* text) asm("_wcsdup");
wchar_t* CopyWideText(const wchar_t* text) { return Duplicate(text); }
extern wchar_t* (*const kWcsdupImport)(const wchar_t*)asm("__imp___wcsdup");
wchar_t* (*const kWcsdupImport)(const wchar_t*) = &CopyWideText;
}
