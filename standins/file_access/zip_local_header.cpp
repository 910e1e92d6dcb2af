/*
 * Reads a member's local header into a `ZipLocalHeader` that owns its name and extra field, with a
 * second read only where the first did not bring both whole.
 */
#include "file_access/zip_local_header.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

namespace xio {
namespace {

constexpr size_t kFixedSize = kZipLocalHeaderSize;
/// Read with the fixed fields, so that most headers take a single read.
constexpr size_t kUsualNameAndExtra = 0x200;

}  // namespace

std::optional<ZipLocalHeader> ReadZipLocalHeader(File& file, uint64_t offset) {
  std::string bytes(kFixedSize + kUsualNameAndExtra, '\0');
  const auto got = file.ReadAt(offset, std::as_writable_bytes(std::span(bytes)));
  // Near the end of the file the read may come short, so only the 30 fixed bytes are required
  // here.
  if (!got || *got < kFixedSize) return std::nullopt;
  bytes.resize(*got);

  uint32_t signature = 0;
  std::memcpy(&signature, bytes.data(), sizeof signature);
  if (signature != kZipLocalHeaderSignature) return std::nullopt;
  ZipLocalHeader header;
  std::memcpy(&header.fields, bytes.data() + sizeof signature, sizeof header.fields);
  const size_t variable = size_t{header.fields.nameLength} + header.fields.extraLength;
  std::string_view rest = std::string_view(bytes).substr(kFixedSize);
  std::string more;
  // A name of 100 bytes and an extra field of 500 exceed the 512 read ahead, so both are read
  // again from the name's start, in one piece.
  if (rest.size() < variable) {
    more.resize(variable);
    const uint64_t variableOffset = offset + kFixedSize;
    if (file.ReadAt(variableOffset, std::as_writable_bytes(std::span(more))) != more.size()) {
      return std::nullopt;
    }
    rest = more;
  }
  header.name = rest.substr(0, header.fields.nameLength);
  header.extra = rest.substr(header.fields.nameLength, header.fields.extraLength);
  header.dataOffset = offset + kFixedSize + variable;
  return header;
}

}  // namespace xio
