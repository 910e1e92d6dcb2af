// Lends the C allocation functions of a binary that takes them from the file-access stand-in's
// heap.
#include <cstdlib>

extern "C" {

__declspec(dllexport) void* KeptHeapMalloc(size_t size) { return std::malloc(size); }

__declspec(dllexport) void* KeptHeapRealloc(void* block, size_t size) {
  return std::realloc(block, size);
}

__declspec(dllexport) void KeptHeapFree(void* block) { std::free(block); }
}
