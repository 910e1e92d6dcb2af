/// Lets data in memory be opened and scanned like a file. Used by the thread that scans it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "host/util/scope_exit.h"

namespace vqsm {

class MemoryObjectHandle;

/// Until the scope ends, an open of the very pointer `name` yields the first `size` bytes of
/// `buffer`. The object cannot be written; positions and sizes up to the buffer's end are allowed.
class ScopedMemoryObject : Pinned {
 public:
  ScopedMemoryObject(const void* name, std::span<const std::byte> buffer, size_t size);
  ~ScopedMemoryObject();

 private:
  std::shared_ptr<MemoryObjectHandle> handle_;
};

}  // namespace vqsm
