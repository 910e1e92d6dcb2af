#include "file_access/appended_zip_reader.h"

#include <utility>

namespace xio {

AppendedZipReader::AppendedZipReader(File& file, std::unique_ptr<ArchiveReader> front,
                                     Unpacking& unpacking, std::string defaultName)
    : file_(file),
      unpacking_(unpacking),
      defaultName_(std::move(defaultName)),
      front_(std::move(front)) {
  TakeZip();
}

void AppendedZipReader::Advance() {
  if (zip_) return zip_->Advance();
  front_->Advance();
  TakeZip();
}

void AppendedZipReader::TakeZip() {
  if (front_->Current() || std::exchange(lookedForZip_, true)) return;
  zip_.emplace(file_, unpacking_, defaultName_);
  // The four bytes of an end record may stand in the front by chance, and a zip that a member of
  // the front holds is read as that member.
  const std::optional<uint64_t> directory = zip_->DirectoryOffset();
  if (zip_->FoundNothing() || !directory || *directory < front_->End()) zip_.reset();
}

}  // namespace xio
