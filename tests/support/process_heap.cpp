#include "support/process_heap.h"

#include <windows.h>

#include <vector>

namespace vqsm::test {

size_t HeapBytesInUse() {
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr));
  GetProcessHeaps(heaps.size(), heaps.data());
  size_t bytes = 0;
  for (HANDLE heap : heaps) {
    HeapLock(heap);
    for (PROCESS_HEAP_ENTRY entry{}; HeapWalk(heap, &entry);) {
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) bytes += entry.cbData;
    }
    HeapUnlock(heap);
  }
  return bytes;
}

}  // namespace vqsm::test
