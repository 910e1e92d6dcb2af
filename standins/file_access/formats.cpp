#include "file_access/formats.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>

namespace xio {
namespace {

constexpr size_t kTarHeaderSize = 512;
constexpr size_t kTarChecksumOffset = 148;
constexpr size_t kTarChecksumSize = 8;
constexpr int kOctal = 8;

/// How far from the end libarchive looks for a zip's end record, and how far the format allows.
constexpr size_t kUsualZipTail = 0x4000;
constexpr size_t kLongestZipTail = 0xFFFF + 22;

std::string ReadText(File& file, uint64_t offset, size_t size) {
  std::string text(size, '\0');
  text.resize(file.ReadAt(offset, std::as_writable_bytes(std::span(text))).value_or(0));
  return text;
}

bool HasZipEndRecord(File& file, size_t tailSize) {
  uint64_t size = 0;
  if (file.GetSize(size) != kOk) return false;
  tailSize = static_cast<size_t>(std::min<uint64_t>(size, tailSize));
  return ReadText(file, size - tailSize, tailSize).find("PK\5\6") != std::string::npos;
}

/// The oldest tar format has no signature but its checksum.
bool IsTarHeader(std::string_view head) {
  if (head.size() < kTarHeaderSize) return false;
  const std::string_view field = head.substr(kTarChecksumOffset, kTarChecksumSize);
  const std::string_view digits =
      field.substr(std::min(field.find_first_not_of(' '), field.size()));
  uint32_t stated = 0;
  if (std::from_chars(digits.begin(), digits.end(), stated, kOctal).ec != std::errc{}) return false;

  uint32_t sum = kTarChecksumSize * ' ';  // The field itself counts as blanks.
  for (const char value : head) sum += static_cast<unsigned char>(value);
  for (const char value : field) sum -= static_cast<unsigned char>(value);
  return sum == stated;
}

}  // namespace

Format SniffFormat(File& file) {
  const std::string head = ReadText(file, 0, kTarHeaderSize);
  // A tar begins with its first member's name, which may look like any signature.
  if (IsTarHeader(head)) return Format::Tar;
  if (head.starts_with("\x1F\x8B\x08")) return Format::Gzip;
  if (head.starts_with("PK\3\4") || head.starts_with("PK\7\bPK") || head.starts_with("PK00PK")) {
    const bool whole =
        HasZipEndRecord(file, kUsualZipTail) || HasZipEndRecord(file, kLongestZipTail);
    return whole ? Format::Zip : Format::ZipWithoutDirectory;
  }
  if (head.starts_with("MZ") && HasZipEndRecord(file, kUsualZipTail)) {
    return Format::SelfExtractingZip;
  }
  return Format::None;
}

}  // namespace xio
