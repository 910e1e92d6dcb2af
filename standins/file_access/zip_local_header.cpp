#include "file_access/zip_local_header.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

namespace xio {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint16_t kStoredMethod = 0;
constexpr uint64_t kLongestField = 0xFFFF;
/// How far before its data a header may begin: the name and the extra field come between.
constexpr uint64_t kLongestLocalHeader = sizeof(ZipLocalFields) + 2 * kLongestField;
/// Far enough for the headers of nearly every zip, which are looked for there first.
constexpr uint64_t kUsualLocalHeader = 0x400;

/// The header at `at`, if there is one whose name and extra field lie within `bytes`.
std::optional<ZipLocalHeader> HeaderAt(std::string_view bytes, size_t at) {
  ZipLocalHeader header;
  std::memcpy(&header.fields, bytes.data() + at, sizeof header.fields);
  const std::string_view rest = bytes.substr(at + sizeof header.fields);
  if (header.fields.signature != kLocalHeaderSignature ||
      rest.size() < size_t{header.fields.nameLength} + header.fields.extraLength) {
    return std::nullopt;
  }
  header.name = rest.substr(0, header.fields.nameLength);
  header.extra = rest.substr(header.fields.nameLength, header.fields.extraLength);
  return header;
}

/// Where the data of a header at `at` begins, counted from the same place.
uint64_t DataStart(const ZipLocalHeader& header, size_t at) {
  return uint64_t{at} + sizeof header.fields + header.name.size() + header.extra.size();
}

/// The header at `at`, if there is one whose name and extra field end where `bytes` do.
std::optional<ZipLocalHeader> HeaderIfItEndsThere(std::string_view bytes, size_t at) {
  auto header = HeaderAt(bytes, at);
  if (!header || DataStart(*header, at) != bytes.size()) return std::nullopt;
  return header;
}

/// The bytes from `reach` before `end` up to it, or fewer where the file begins.
std::optional<std::string> ReadBefore(File& file, uint64_t end, uint64_t reach, uint64_t& first) {
  first = end - std::min(end, reach);
  std::string bytes(end - first, '\0');
  if (file.ReadAt(first, std::as_writable_bytes(std::span(bytes))) != bytes.size()) {
    return std::nullopt;
  }
  return bytes;
}

/// With `sole`, none when a second header within reach reaches `dataOffset` too.
std::optional<ZipLocalHeader> FindHeaderWithin(File& file, uint64_t dataOffset, uint64_t reach,
                                               bool sole) {
  uint64_t first = 0;
  const auto bytes = ReadBefore(file, dataOffset, reach, first);
  if (!bytes) return std::nullopt;
  std::optional<ZipLocalHeader> found;
  for (size_t fixedEnd = bytes->size(); fixedEnd >= sizeof(ZipLocalFields); --fixedEnd) {
    auto header = HeaderIfItEndsThere(*bytes, fixedEnd - sizeof(ZipLocalFields));
    if (!header) continue;
    if (!sole) return header;
    if (found) return std::nullopt;
    found = std::move(header);
  }
  return found;
}

std::optional<ZipLocalHeader> FindHeader(File& file, uint64_t dataOffset, bool sole) {
  if (auto header = FindHeaderWithin(file, dataOffset, kUsualLocalHeader, sole)) return header;
  if (dataOffset <= kUsualLocalHeader) return std::nullopt;
  return FindHeaderWithin(file, dataOffset, kLongestLocalHeader, sole);
}

}  // namespace

std::optional<ZipLocalHeaderAndData> FindZipLocalHeaderByDataEnd(File& file, uint64_t dataEnd,
                                                                 uint64_t longestData) {
  uint64_t first = 0;
  const auto bytes = ReadBefore(file, dataEnd, kLongestLocalHeader + longestData, first);
  if (!bytes) return std::nullopt;
  for (size_t at = 0; at + sizeof(ZipLocalFields) <= bytes->size(); ++at) {
    auto header = HeaderAt(*bytes, at);
    if (!header) continue;
    const uint64_t dataAt = DataStart(*header, at);
    const uint64_t length = header->fields.compressedSize;
    // libarchive passes over a compressed link's data once more after it has unpacked it.
    const bool endsThere =
        dataAt + length == bytes->size() ||
        (header->fields.method != kStoredMethod && dataAt + 2 * length == bytes->size());
    if (endsThere) return ZipLocalHeaderAndData{*std::move(header), first + dataAt};
  }
  return std::nullopt;
}

std::optional<ZipLocalHeader> FindZipLocalHeader(File& file, uint64_t dataOffset) {
  return FindHeader(file, dataOffset, /*sole=*/false);
}

std::optional<ZipLocalHeader> FindSoleZipLocalHeader(File& file, uint64_t dataOffset) {
  return FindHeader(file, dataOffset, /*sole=*/true);
}

}  // namespace xio
