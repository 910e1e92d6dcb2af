/// How much of the process's heaps is in use, to tell whether something keeps what it allocates.
#pragma once

#include <cstddef>

namespace vqsm::test {

/// The bytes of the busy blocks in all of the process's heaps.
size_t HeapBytesInUse();

}  // namespace vqsm::test
