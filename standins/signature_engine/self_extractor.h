/// Tells the own bytes of a file that carries a zip, such as a self-extracting program, from the
/// zip's members. For the thread that opened the file.
#pragma once

#include <cstdint>
#include <optional>

#include "signature_engine/host_file.h"

namespace signature_engine {

struct ByteRange {
  bool Contains(uint64_t offset) const { return offset >= begin && offset < end; }

  uint64_t begin = 0;
  uint64_t end = 0;
};

/// None unless the file ends like a zip whose directory leads to its members. Only a file that does
/// not begin as an archive may carry one.
std::optional<ByteRange> FindCarriedMembers(const HostFile& file);

}  // namespace signature_engine
