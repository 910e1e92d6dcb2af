#include "file_access/zip_local_header.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

namespace xio {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint64_t kLongestField = 0xFFFF;
/// How far before its data a header may begin: the name and the extra field come between.
constexpr uint64_t kLongestLocalHeader = sizeof(ZipLocalFields) + 2 * kLongestField;
/// Far enough for the headers of nearly every zip, which are looked for there first.
constexpr uint64_t kUsualLocalHeader = 0x400;

/// The header at `at`, if there is one whose name and extra field end where `bytes` do.
std::optional<ZipLocalHeader> HeaderIfItEndsThere(std::string_view bytes, size_t at) {
  ZipLocalHeader header;
  std::memcpy(&header.fields, bytes.data() + at, sizeof header.fields);
  const std::string_view rest = bytes.substr(at + sizeof header.fields);
  if (header.fields.signature != kLocalHeaderSignature ||
      rest.size() != size_t{header.fields.nameLength} + header.fields.extraLength) {
    return std::nullopt;
  }
  header.name = rest.substr(0, header.fields.nameLength);
  header.extra = rest.substr(header.fields.nameLength);
  return header;
}

std::optional<ZipLocalHeader> FindHeaderWithin(File& file, uint64_t dataOffset, uint64_t reach) {
  const uint64_t first = dataOffset - std::min(dataOffset, reach);
  std::string bytes(dataOffset - first, '\0');
  if (file.ReadAt(first, std::as_writable_bytes(std::span(bytes))) != bytes.size()) {
    return std::nullopt;
  }
  for (size_t fixedEnd = bytes.size(); fixedEnd >= sizeof(ZipLocalFields); --fixedEnd) {
    if (auto header = HeaderIfItEndsThere(bytes, fixedEnd - sizeof(ZipLocalFields))) return header;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ZipLocalHeader> FindZipLocalHeader(File& file, uint64_t dataOffset) {
  if (auto header = FindHeaderWithin(file, dataOffset, kUsualLocalHeader)) return header;
  if (dataOffset <= kUsualLocalHeader) return std::nullopt;
  return FindHeaderWithin(file, dataOffset, kLongestLocalHeader);
}

}  // namespace xio
