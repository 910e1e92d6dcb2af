#include "file_access/formats.h"

#include <span>
#include <string>

#include "common/archive_magic.h"
#include "file_access/zip_directory.h"

namespace xio {
namespace {

std::string ReadText(File& file, uint64_t offset, size_t size) {
  std::string text(size, '\0');
  text.resize(file.ReadAt(offset, std::as_writable_bytes(std::span(text))).value_or(0));
  return text;
}

}  // namespace

Format SniffFormat(File& file) {
  const std::string head = ReadText(file, 0, magic::kTarHeaderSize);
  // A tar begins with its first member's name, which may look like any signature.
  if (magic::IsTar(head)) return Format::Tar;
  if (magic::IsGzip(head)) return Format::Gzip;
  // A zip cut inside its directory or its end record is read from its local headers.
  if (magic::IsZip(head)) {
    return ZipDirectory::Find(file) ? Format::Zip : Format::ZipWithoutDirectory;
  }
  if (magic::IsBzip2XzOrLzma(head)) return Format::Packed;
  // Zip readers find a zip from its end, whatever stands before it: most often the program that
  // extracts it.
  if (ZipDirectory::Find(file)) return Format::PrefixedZip;
  return Format::None;
}

}  // namespace xio
