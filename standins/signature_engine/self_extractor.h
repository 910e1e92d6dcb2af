/// Tells a self-extracting program's own bytes from the members of the zip that it carries. For the
/// thread that opened the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "signature_engine/host_file.h"

namespace signature_engine {

struct ByteRange {
  bool Contains(uint64_t offset) const { return offset >= begin && offset < end; }

  uint64_t begin = 0;
  uint64_t end = 0;
};

/// None unless the file, which begins with `head`, is a program that ends like a zip. The range is
/// empty when the zip's directory leads to no member.
std::optional<ByteRange> FindCarriedMembers(const HostFile& file, std::string_view head);

}  // namespace signature_engine
