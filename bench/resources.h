/// What this process holds, the library included.
#pragma once

#include <cstddef>

#include "measure.h"

namespace bench {

struct Resources {
  size_t heapBytes = 0;  ///< In use, in all heaps.
  size_t handles = 0;
};

Resources ResourcesInUse();

/// By how many bytes the committed memory rose at most during `run`, by samples that slow it down.
size_t PeakExtraMemory(const Run& run);

}  // namespace bench
