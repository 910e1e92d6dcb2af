/// Zips written byte by byte, for names, types and damage that the zip tools will not write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqsm::test {

/// How a member's content is held. Only deflate changes it: the others hold it as it is.
enum class ZipMethod : uint16_t { Stored = 0, Deflated = 8, Deflate64 = 9 };

/// The systems that a zip names as the maker of a member, which say how its attributes read.
enum class ZipSystem : uint8_t { Dos = 0, Unix = 3 };

struct RawZipMember {
  std::string name;  ///< The bytes that the archive holds, in no particular encoding.
  std::string content;
  bool utf8 = false;  ///< Sets the flag that says the name is UTF-8.
  ZipSystem madeBy = ZipSystem::Dos;
  /// DOS attributes in the low word; for Unix, the file's mode in the high word.
  uint32_t externalAttributes = 0;
  ZipMethod method = ZipMethod::Stored;
  std::optional<uint32_t> crc;  ///< What the headers state; the content's own by default.
  /// The local header leaves the CRC and the sizes to a record after the data, as a zip that is
  /// written as a stream does.
  bool sizesFollow = false;
  std::string extra;  ///< The extra field, the same in the local header and the directory.
};

/// A whole zip: local headers, central directory and end record.
std::string WriteRawZip(const std::vector<RawZipMember>& members);

}  // namespace vqsm::test
