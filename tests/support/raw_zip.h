/// Zips written byte by byte, for names that the zip tools will not write as they stand.
#pragma once

#include <string>
#include <vector>

namespace vqsm::test {

struct RawZipMember {
  std::string name;  ///< The bytes that the archive holds, in no particular encoding.
  std::string content;
  bool utf8 = false;  ///< Sets the flag that says the name is UTF-8.
};

/// A whole zip of stored members: local headers, central directory and end record.
std::string WriteRawZip(const std::vector<RawZipMember>& members);

}  // namespace vqsm::test
