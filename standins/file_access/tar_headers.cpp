#include "file_access/tar_headers.h"

#include <array>
#include <string_view>

#include "common/archive_magic.h"

namespace xio {
namespace {

constexpr size_t kNameSize = 100;
constexpr size_t kSizeOffset = 124;
constexpr size_t kSizeFieldSize = 12;
constexpr size_t kTypeOffset = 156;
constexpr size_t kMagicOffset = 257;
constexpr size_t kPrefixOffset = 345;
constexpr size_t kPrefixSize = 155;
constexpr std::string_view kUstarMagic = "ustar";
/// A size field whose first byte has this bit holds a binary number, as GNU tar writes large ones.
constexpr unsigned char kBinarySize = 0x80;

/// libarchive follows no longer chain than this, and fails the tar.
constexpr size_t kLongestChain = 64;

/// A Solaris access list: libarchive takes it for the next member's, where GNU tar and tarfile,
/// which do not know the type, write its data out as a file.
constexpr char kAccessList = 'A';
/// A volume label, after which libarchive reads the next header right away, whatever size it has.
constexpr char kVolumeLabel = 'V';

/// Headers that libarchive reads, with their data, for what they say of the member after them.
bool DescribesNextMember(char type) {
  return type == kAccessList || type == 'K' || type == 'L' || type == 'x' || type == 'g' ||
         type == 'X';
}

std::string_view Field(std::span<const std::byte> header, size_t offset, size_t size) {
  const std::string_view field(reinterpret_cast<const char*>(header.data()) + offset, size);
  return field.substr(0, field.find('\0'));
}

std::optional<uint64_t> StatedSize(std::span<const std::byte> header) {
  const auto field = header.subspan(kSizeOffset, kSizeFieldSize);
  uint64_t size = 0;
  if ((std::to_integer<unsigned char>(field.front()) & kBinarySize) != 0) {
    for (size_t at = 1; at < field.size(); ++at) {
      if (size >> 56 != 0) return std::nullopt;
      size = size << 8 | std::to_integer<uint8_t>(field[at]);
    }
    return size;
  }
  const std::string_view text = Field(header, kSizeOffset, kSizeFieldSize);
  size_t at = text.find_first_not_of(' ');
  for (; at < text.size() && text[at] >= '0' && text[at] <= '7'; ++at) {
    if (size >> 60 != 0) return std::nullopt;
    size = size * magic::kOctal + (text[at] - '0');
  }
  return size;
}

std::string StatedName(std::span<const std::byte> header) {
  const std::string name(Field(header, 0, kNameSize));
  if (!Field(header, kMagicOffset, kUstarMagic.size()).starts_with(kUstarMagic)) return name;
  const std::string_view prefix = Field(header, kPrefixOffset, kPrefixSize);
  return prefix.empty() ? name : std::string(prefix) + '/' + name;
}

uint64_t Padded(uint64_t size) {
  return (size + magic::kTarHeaderSize - 1) / magic::kTarHeaderSize * magic::kTarHeaderSize;
}

}  // namespace

std::optional<std::vector<PassedOverMember>> FindPassedOverMembers(uint64_t begin, uint64_t end,
                                                                   const TarBytes& read) {
  std::vector<PassedOverMember> members;
  std::array<std::byte, magic::kTarHeaderSize> header{};
  for (size_t chain = 0; chain < kLongestChain && begin < end && end - begin >= header.size();
       ++chain) {
    if (!read(begin, header)) return std::nullopt;
    const char type = std::to_integer<char>(header[kTypeOffset]);
    const uint64_t dataAt = begin + header.size();
    if (type == kVolumeLabel) {
      begin = dataAt;
      continue;
    }
    if (!DescribesNextMember(type)) break;
    const std::optional<uint64_t> size = StatedSize(header);
    if (!size || *size > end - dataAt) return std::nullopt;
    if (type == kAccessList) members.push_back({StatedName(header), dataAt, *size});
    begin = dataAt + Padded(*size);
  }
  return members;
}

}  // namespace xio
