// The library's heap: `operator new` and `operator delete`, and `malloc` and the rest of the C
// family for the archive reader, which the link sends here (see CMakeLists.txt), and for zlib,
// which is given `ZlibAllocate` and `ZlibFree`. Each member that is opened costs a few dozen small
// blocks, an inflate state of some 7 KiB and a window of 32 KiB, and the process heap takes one
// lock for every block, which threads that open members of different archives would otherwise
// queue for. So each thread keeps some of the blocks that it frees, by size classes of powers of
// two, and takes its next ones from them.
//
// A block of this heap must never reach the C run time's own `free`: the run time's `_strdup` and
// `_wcsdup`, whose blocks the archive reader frees, are replaced here for that reason, and the lint
// refuses any other import of the run time that allocates. A block of the run time's own that
// reaches this `free` all the same is told by its header and given back to the run time.
//
// Under Wine, reading a thread's slot clears its last error, which the callers of `malloc` do not
// expect: every slot call keeps it.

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

constexpr int kClasses = 12;  ///< Blocks of 16, 32, ... 32768 bytes.
constexpr size_t kSmallest = 16;
constexpr int kFirstLargeClass = 7;  ///< Of 2 KiB and more, a member costs a few.
constexpr int kKeptOfSmall = 8;
constexpr int kKeptOfLarge = 3;
constexpr int kUnkept = kClasses;  ///< The class of larger blocks.

constexpr int MostKeptOf(int sizeClass) {
  return sizeClass < kFirstLargeClass ? kKeptOfSmall : kKeptOfLarge;
}
constexpr size_t RoomOf(int sizeClass) { return kSmallest << sizeClass; }

/// Before the block; 16 bytes, so that the block keeps the heap's alignment, whatever it is.
struct BlockHeader {
  int sizeClass;
  uint32_t seal;  ///< Tells this heap's blocks from others: see `SealOf`.
  int unused[2];
};
static_assert(sizeof(BlockHeader) == 16);

uint32_t SealOf(const BlockHeader* header, int sizeClass) {
  constexpr uint32_t kSealBase = 0x5EA1B10C;
  return kSealBase ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(header)) ^
         static_cast<uint32_t>(sizeClass);
}

BlockHeader* HeaderOf(void* data) { return static_cast<BlockHeader*>(data) - 1; }

/// Whether the block came from this heap; the run time's own blocks have its header in front.
bool IsOurs(void* data) {
  const BlockHeader* header = HeaderOf(data);
  return header->sizeClass >= 0 && header->sizeClass <= kUnkept &&
         header->seal == SealOf(header, header->sizeClass);
}

/// Breaks the seal first: the run time may hand these bytes out again in front of a block of its
/// own.
void GiveBackToRunTime(BlockHeader* header) {
  header->seal = 0;
  __real_free(header);
}

struct KeptBlocks {
  BlockHeader* blocks[kClasses][kKeptOfSmall];
  int counts[kClasses];
};

int ClassOf(size_t size) {
  int sizeClass = 0;
  for (size_t room = kSmallest; room < size; room *= 2) {
    if (++sizeClass == kUnkept) return kUnkept;
  }
  return sizeClass;
}

/// Gives back what a thread kept; when it ends, and for every thread when the library is unloaded.
void WINAPI GiveBackAll(void* data) {
  auto* kept = static_cast<KeptBlocks*>(data);
  if (!kept) return;
  for (int sizeClass = 0; sizeClass < kClasses; ++sizeClass) {
    for (int i = 0; i < kept->counts[sizeClass]; ++i) GiveBackToRunTime(kept->blocks[sizeClass][i]);
  }
  __real_free(kept);
}

/// Keeps the thread's last error across a call.
template <typename Call>
auto KeepingLastError(const Call& call) {
  const DWORD error = GetLastError();
  const auto result = call();
  SetLastError(error);
  return result;
}

/// Made at the first allocation, which may come before any constructor has run.
constinit std::atomic<DWORD> g_keptSlot = FLS_OUT_OF_INDEXES;
/// Once the library is being unloaded, or when the process had no slot left: the system is not
/// asked again at every allocation, as its search for a slot locks the whole process.
constinit std::atomic<bool> g_withoutKeptBlocks = false;

// Blocks that static objects free after this go straight back to the heap.
[[gnu::destructor]] void CloseKeptBlocks() {
  g_withoutKeptBlocks = true;
  const DWORD slot = g_keptSlot.exchange(FLS_OUT_OF_INDEXES);
  if (slot != FLS_OUT_OF_INDEXES) FlsFree(slot);
}

DWORD KeptSlot() {
  DWORD slot = g_keptSlot;
  if (slot != FLS_OUT_OF_INDEXES || g_withoutKeptBlocks) return slot;
  const DWORD made = KeepingLastError([] { return FlsAlloc(GiveBackAll); });
  if (made == FLS_OUT_OF_INDEXES) g_withoutKeptBlocks = true;
  if (made != FLS_OUT_OF_INDEXES && !g_keptSlot.compare_exchange_strong(slot, made)) {
    FlsFree(made);
  }
  return g_keptSlot;
}

/// Only an allocation makes a thread's store: a thread that is ending frees blocks after its store
/// has been given back, and one made then would be lost.
KeptBlocks* KeptByThread(bool make) {
  const DWORD slot = KeptSlot();
  if (slot == FLS_OUT_OF_INDEXES) return nullptr;
  auto* kept = KeepingLastError([slot] { return static_cast<KeptBlocks*>(FlsGetValue(slot)); });
  if (kept || !make) return kept;
  kept = static_cast<KeptBlocks*>(__real_malloc(sizeof(KeptBlocks)));
  if (!kept) return nullptr;
  for (int& count : kept->counts) count = 0;
  if (!KeepingLastError([slot, kept] { return FlsSetValue(slot, kept); })) {
    __real_free(kept);
    return nullptr;
  }
  return kept;
}

void* Allocate(size_t size) {
  const int sizeClass = ClassOf(size);
  KeptBlocks* kept = sizeClass != kUnkept ? KeptByThread(/*make=*/true) : nullptr;
  void* block = kept && kept->counts[sizeClass] != 0
                    ? kept->blocks[sizeClass][--kept->counts[sizeClass]]
                    : nullptr;
  if (!block && size <= SIZE_MAX - sizeof(BlockHeader)) {
    block = __real_malloc(sizeof(BlockHeader) + (sizeClass != kUnkept ? RoomOf(sizeClass) : size));
  }
  if (!block) return nullptr;
  auto* header = static_cast<BlockHeader*>(block);
  header->sizeClass = sizeClass;
  header->seal = SealOf(header, sizeClass);
  return header + 1;
}

void Free(void* data) {
  if (!data) return;
  if (!IsOurs(data)) return __real_free(data);
  BlockHeader* header = HeaderOf(data);
  const int sizeClass = header->sizeClass;
  KeptBlocks* kept = sizeClass != kUnkept ? KeptByThread(/*make=*/false) : nullptr;
  if (kept && kept->counts[sizeClass] < MostKeptOf(sizeClass)) {
    kept->blocks[sizeClass][kept->counts[sizeClass]++] = header;
  } else {
    GiveBackToRunTime(header);
  }
}

/// A kept block that is large enough stays; a large block is resized by the heap. Otherwise the
/// bytes move to a new block of the size asked for.
void* Reallocate(void* data, size_t size) {
  if (!data) return Allocate(size);
  if (!IsOurs(data)) return __real_realloc(data, size);
  const int sizeClass = HeaderOf(data)->sizeClass;
  if (sizeClass == kUnkept && ClassOf(size) == kUnkept) {
    if (size > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
    BlockHeader* header = HeaderOf(data);
    header->seal = 0;
    auto* resized = static_cast<BlockHeader*>(__real_realloc(header, sizeof(BlockHeader) + size));
    if (!resized) {
      header->seal = SealOf(header, kUnkept);
      return nullptr;
    }
    header = resized;
    header->seal = SealOf(header, kUnkept);
    return header + 1;
  }
  if (sizeClass != kUnkept && size <= RoomOf(sizeClass)) return data;
  void* moved = Allocate(size);
  if (!moved) return nullptr;
  // A large block holds at least the largest kept size, and this one is asked to become smaller.
  const size_t room = sizeClass != kUnkept ? RoomOf(sizeClass) : size;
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

void* AllocateZeroed(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* block = Allocate(count * size);
  if (block) __builtin_memset(block, 0, count * size);
  return block;
}

}  // namespace

void xio::GiveBackLargeBlocks() {
  const DWORD slot = g_keptSlot;
  if (slot == FLS_OUT_OF_INDEXES) return;
  auto* kept = KeepingLastError([slot] { return static_cast<KeptBlocks*>(FlsGetValue(slot)); });
  if (!kept) return;
  for (int sizeClass = kFirstLargeClass; sizeClass < kClasses; ++sizeClass) {
    for (; kept->counts[sizeClass] != 0; --kept->counts[sizeClass]) {
      GiveBackToRunTime(kept->blocks[sizeClass][kept->counts[sizeClass] - 1]);
    }
  }
}

void* xio::ZlibAllocate(void* /*opaque*/, unsigned count, unsigned size) {
  // As zlib's own: it needs no zeroed bytes.
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  return Allocate(static_cast<size_t>(count) * size);
}

void xio::ZlibFree(void* /*opaque*/, void* block) { Free(block); }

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

extern "C" void* __wrap_calloc(size_t count, size_t size) { return AllocateZeroed(count, size); }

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
