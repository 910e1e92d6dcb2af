#include "file_access/container.h"

#include <utility>

#include "file_access/appended_zip_reader.h"
#include "file_access/archive_reader.h"
#include "file_access/names.h"
#include "file_access/zip_reader.h"

namespace xio {
namespace {

bool StandsOn(const MemberReader* reader, std::string_view name) {
  return reader && reader->Current() && reader->Current()->name == name;
}

bool AdvanceTo(MemberReader& reader, std::string_view name) {
  while (reader.Current() && !StandsOn(&reader, name)) reader.Advance();
  return reader.Current() != nullptr;
}

}  // namespace

std::unique_ptr<Container> Container::Recognize(File& file, Unpacking& unpacking,
                                                std::string_view fullName) {
  Format format = SniffFormat(file);
  if (format == Format::None) return nullptr;
  if (format == Format::Gzip) format = Format::GzippedTar;
  if (format == Format::Packed) format = Format::PackedTar;

  auto container = std::make_unique<Container>(file, format, unpacking, UnpackedName(fullName));
  container->unused_ = container->NewReader();
  if (!container->unused_->FoundNothing()) return container;
  // A file may hold the four bytes of a zip's end record by chance.
  if (format == Format::PrefixedZip) return nullptr;
  // What a compressed file that holds no tar unpacks to is its one member.
  if (format == Format::GzippedTar || format == Format::PackedTar) {
    container->format_ = format == Format::GzippedTar ? Format::Gzip : Format::Packed;
    container->unused_.reset();
    return container;
  }
  // A tar of nothing but a volume label, say, ended soundly: a file to scan as it stands.
  return container->unused_->Current() ? std::move(container) : nullptr;
}

Container::Container(File& file, Format format, Unpacking& unpacking, std::string defaultName)
    : file_(file), format_(format), unpacking_(unpacking), defaultName_(std::move(defaultName)) {}

std::shared_ptr<MemberReader> Container::NewReader() {
  if (unused_) return std::move(unused_);
  if (format_ == Format::Zip || format_ == Format::PrefixedZip) {
    return std::make_shared<ZipReader>(file_, unpacking_, defaultName_);
  }
  auto front = std::make_unique<ArchiveReader>(file_, format_, unpacking_, defaultName_);
  if (format_ == Format::ZipWithoutDirectory) return front;
  return std::make_shared<AppendedZipReader>(file_, std::move(front), unpacking_, defaultName_);
}

std::shared_ptr<MemberReader> Container::Enumerate() {
  auto reader = NewReader();
  enumeration_ = reader;
  return reader;
}

/// Goes on from the last search, so that opening members in their order takes one pass.
MemberReader* Container::Search(std::string_view name) {
  if (search_ && AdvanceTo(*search_, name)) return search_.get();
  search_ = NewReader();
  return AdvanceTo(*search_, name) ? search_.get() : nullptr;
}

Error Container::OpenMember(std::string_view name, std::unique_ptr<File>& file, Error& damage) {
  const auto enumeration = enumeration_.lock();
  MemberReader* reader = StandsOn(enumeration.get(), name) ? enumeration.get() : Search(name);
  if (!reader) return VQSM_XIO_ERROR_FILE_NOT_FOUND;
  const Member& member = reader->Unpack();
  if (!member.content) return member.error;
  file = OpenContent(member.content);
  damage = member.error;
  return kOk;
}

}  // namespace xio
