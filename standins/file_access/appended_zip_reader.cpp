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
  // the front holds whole is read as that member.
  const auto span = zip_->Span();
  if (zip_->FoundNothing() || !span || front_->MayHold(span->first, span->second)) zip_.reset();
}

}  // namespace xio
