/// How archives are told from their first or last bytes. The file-access library and the signature
/// engine must agree on this: the engine leaves alone what the library opens.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

namespace magic {

inline constexpr size_t kTarHeaderSize = 512;
inline constexpr size_t kTarChecksumOffset = 148;
inline constexpr size_t kTarChecksumSize = 8;
inline constexpr int kOctal = 8;
inline constexpr std::string_view kZipEnd = "PK\5\6";
inline constexpr size_t kZipEndRecordSize = 22;
/// unzip looks for the end record in the last 66,000 bytes, read from the end of the file in
/// blocks of 8 KiB counted from its start, so that it finds one up to a block further off: farther
/// than the 0xFFFF bytes of the longest comment, where other readers look.
inline constexpr uint64_t kZipSearch = 66000;
inline constexpr uint64_t kZipSearchBlock = 0x2000;

/// How many of the last bytes of a file of that size may hold its end record.
inline uint64_t ZipTailSize(uint64_t fileSize) {
  if (fileSize <= kZipSearchBlock) return fileSize;
  const uint64_t partial = fileSize % kZipSearchBlock;
  const uint64_t blocks = (kZipSearch - partial + kZipSearchBlock - 1) / kZipSearchBlock;
  return std::min(fileSize, partial + blocks * kZipSearchBlock);
}
/// Begins each record of a zip's central directory.
inline constexpr std::string_view kZipRecord = "PK\1\2";

/// The oldest tar format has no signature but its checksum.
inline bool IsTar(std::string_view head) {
  if (head.size() < kTarHeaderSize) return false;
  const std::string_view field = head.substr(kTarChecksumOffset, kTarChecksumSize);
  const std::string_view digits =
      field.substr(std::min(field.find_first_not_of(' '), field.size()));
  uint32_t stated = 0;
  if (std::from_chars(digits.begin(), digits.end(), stated, kOctal).ec != std::errc{}) return false;

  uint32_t sum = kTarChecksumSize * ' ';  // The field itself counts as blanks.
  for (const char value : head.substr(0, kTarHeaderSize)) sum += static_cast<unsigned char>(value);
  for (const char value : field) sum -= static_cast<unsigned char>(value);
  return sum == stated;
}

inline bool IsGzip(std::string_view head) { return head.starts_with("\x1F\x8B\x08"); }

/// What a zip split into pieces, or once meant to be, begins with, before its first local header.
inline constexpr std::string_view kZipSpanningMark = "PK\7\b";
inline constexpr std::string_view kZipOnceSpanningMark = "PK00";
/// How far into a file that begins with such a mark a local header makes it a zip by its first
/// block alone. A reader of the zip as a stream looks past whatever follows the mark, so the
/// file-access library looks further where no other kind claims the file.
inline constexpr size_t kZipAfterMark = kTarHeaderSize;

inline bool BeginsWithZipMark(std::string_view head) {
  return head.starts_with(kZipSpanningMark) || head.starts_with(kZipOnceSpanningMark);
}

/// A bzip2 stream: its header, a block size of 1 to 9 hundred kilobytes, then the magic of its
/// first block or, for an empty stream, of its end.
inline bool IsBzip2(std::string_view head) {
  constexpr size_t kBlockSizeAt = 3;
  constexpr size_t kBlockMagicAt = 4;
  if (!head.starts_with("BZh") || head.size() < kBlockMagicAt) return false;
  if (head[kBlockSizeAt] < '1' || head[kBlockSizeAt] > '9') return false;
  const std::string_view block = head.substr(kBlockMagicAt);
  return block.starts_with("1AY&SY") || block.starts_with("\x17\x72\x45\x38\x50\x90");
}

inline bool IsXz(std::string_view head) {
  return head.starts_with(std::string_view("\xFD\x37\x7A\x58\x5A\x00", 6));
}

/// The older lzma format has no signature: a byte of coder properties, the dictionary's size, the
/// unpacked size (all ones where unknown), and then a range coder's output, whose first byte is
/// always 0. Only the properties that lzma writers give unless told otherwise are taken: with
/// others, such headers begin files of other kinds, Kotlin's class metadata among them. The
/// decoders take a dictionary of a power of two or the sum of two successive ones; libarchive also
/// takes a whole number of MiB from 3 to 63, which an lzma writer may have cut it to, in a file of
/// the usual properties and an unknown size. The unpacked size is not looked at: libarchive,
/// reading a tar from a pipe, unpacks a stream that states any size, where it ends.
inline bool IsLzmaAlone(std::string_view head) {
  constexpr size_t kHeaderSize = 13;
  constexpr std::string_view kUsualProperties = "\x5D\x5E";  // The second for the extreme presets.
  if (head.size() <= kHeaderSize || head[kHeaderSize] != '\0') return false;
  if (kUsualProperties.find(head[0]) == kUsualProperties.npos) return false;
  const auto byte = [&](size_t at) {
    return static_cast<uint64_t>(static_cast<uint8_t>(head[at]));
  };
  uint64_t dictionary = 0;
  for (size_t at = 4; at >= 1; --at) dictionary = dictionary << 8 | byte(at);
  const uint64_t highest = uint64_t{1} << (63 - __builtin_clzll(dictionary | 1));
  if (dictionary == highest || dictionary == highest + highest / 2) return true;

  constexpr uint64_t kMib = uint64_t{1} << 20;
  const bool unknownSize = head.substr(5, 8) == "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";
  return head[0] == '\x5D' && unknownSize && dictionary % kMib == 0 && dictionary >= 3 * kMib &&
         dictionary <= 63 * kMib;
}

/// Compressed files that libarchive's own filters unpack.
inline bool IsBzip2XzOrLzma(std::string_view head) {
  return IsBzip2(head) || IsXz(head) || IsLzmaAlone(head);
}

inline bool IsZip(std::string_view head) {
  if (head.starts_with("PK\3\4")) return true;
  if (!BeginsWithZipMark(head)) return false;
  const std::string_view rest =
      head.substr(kZipSpanningMark.size(), kZipAfterMark - kZipSpanningMark.size());
  return rest.starts_with("PK") || rest.find("PK\3\4") != rest.npos;
}

/// Where the last end record that `tail` holds whole begins, or npos.
inline size_t FindZipEnd(std::string_view tail) {
  if (tail.size() < kZipEndRecordSize) return tail.npos;
  return tail.rfind(kZipEnd, tail.size() - kZipEndRecordSize);
}

}  // namespace magic
