/// The record after a zip member's data that gives its CRC and sizes, where its local header leaves
/// them to it. No state is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace xio {

struct ZipDataDescriptor {
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
};

/// How its signature stands before the record.
enum class ZipDescriptorSignature { Optional, Required };

/// The record at the start of `bytes`, if they hold a whole one. Its sizes take 8 bytes each after
/// a local header with a zip64 field, and 4 otherwise.
std::optional<ZipDataDescriptor> ReadZipDataDescriptor(std::span<const std::byte> bytes, bool zip64,
                                                       ZipDescriptorSignature signature);

}  // namespace xio
