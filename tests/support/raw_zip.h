/// Zips written byte by byte, for names and damage that the zip tools will not write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqsm::test {

/// How a member's content is held.
enum class ZipMethod : uint16_t { Stored = 0, Deflated = 8 };

struct RawZipMember {
  std::string name;  ///< The bytes that the archive holds, in no particular encoding.
  std::string content;
  bool utf8 = false;  ///< Sets the flag that says the name is UTF-8.
  ZipMethod method = ZipMethod::Stored;
  std::optional<uint32_t> crc;  ///< What the headers state; the content's own by default.
};

/// A whole zip: local headers, central directory and end record.
std::string WriteRawZip(const std::vector<RawZipMember>& members);

}  // namespace vqsm::test
