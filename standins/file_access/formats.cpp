#include "file_access/formats.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "common/archive_magic.h"
#include "file_access/zip_directory.h"
#include "file_access/zip_local_header.h"

namespace xio {
namespace {

std::string ReadText(File& file, uint64_t offset, size_t size) {
  std::string text(size, '\0');
  text.resize(file.ReadAt(offset, std::as_writable_bytes(std::span(text))).value_or(0));
  return text;
}

/// For a file that begins with the mark of a zip in pieces: true where a reader of the zip as a
/// stream, which looks past whatever follows the mark, meets a whole local header before the
/// signature of a directory's record or of an end record, where it stops.
bool MarkLeadsToLocalHeader(File& file) {
  constexpr size_t kSignatureSize = 4;
  std::vector<std::byte> piece(kInputSize);
  for (uint64_t at = magic::kZipSpanningMark.size();;) {
    const auto got = file.ReadAt(at, piece);
    if (!got || *got < kSignatureSize) return false;
    const auto bytes = std::span(piece).first(*got);
    for (size_t i = 0; i + kSignatureSize <= bytes.size(); ++i) {
      if (bytes[i] != std::byte{'P'} || bytes[i + 1] != std::byte{'K'}) continue;
      const auto kind = std::array{bytes[i + 2], bytes[i + 3]};
      if (kind == std::array{std::byte{3}, std::byte{4}}) {
        return ReadZipLocalHeader(file, at + i).has_value();
      }
      const bool stops = kind == std::array{std::byte{1}, std::byte{2}} ||
                         kind == std::array{std::byte{5}, std::byte{6}} ||
                         kind == std::array{std::byte{6}, std::byte{6}};
      if (stops) return false;
    }
    // The next piece begins with what may be the first bytes of a signature.
    at += *got - (kSignatureSize - 1);
  }
}

}  // namespace

Format SniffFormat(File& file) {
  const std::string head = ReadText(file, 0, magic::kTarHeaderSize);
  // A tar begins with its first member's name, which may look like any signature.
  if (magic::IsTar(head)) return Format::Tar;
  if (magic::IsGzip(head)) return Format::Gzip;
  // A zip cut inside its directory or its end record is read from its local headers.
  if (magic::IsZip(head) || (magic::BeginsWithZipMark(head) && MarkLeadsToLocalHeader(file))) {
    return ZipDirectory::Find(file) ? Format::Zip : Format::ZipWithoutDirectory;
  }
  if (magic::IsBzip2XzOrLzma(head)) return Format::Packed;
  // Zip readers find a zip from its end, whatever stands before it: most often the program that
  // extracts it.
  if (ZipDirectory::Find(file)) return Format::PrefixedZip;
  return Format::None;
}

}  // namespace xio
