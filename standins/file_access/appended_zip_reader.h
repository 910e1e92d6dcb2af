/// The members of a tar or a gzip file, then those of a zip that follows it. Tar and gzip readers
/// read such a file from its front and zip readers from its end, whatever stands before the zip:
/// each finds members that the other does not. Used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "file_access/archive_reader.h"
#include "file_access/file.h"
#include "file_access/member_reader.h"
#include "file_access/zip_reader.h"

namespace xio {

class AppendedZipReader final : public MemberReader {
 public:
  /// Stands on the front's first member, or on the zip's when the front holds none.
  AppendedZipReader(File& file, std::unique_ptr<ArchiveReader> front, Unpacking& unpacking,
                    std::string defaultName);

  const Member* Current() const override { return zip_ ? zip_->Current() : front_->Current(); }
  /// As the front tells it: a file whose front holds no member is of another kind, whatever
  /// follows it.
  bool FoundNothing() const override { return front_->FoundNothing(); }
  void Advance() override;
  const Member& Unpack() override { return zip_ ? zip_->Unpack() : front_->Unpack(); }

 private:
  /// Goes on to the zip once the front has no member left, if a zip follows it.
  void TakeZip();

  File& file_;
  Unpacking& unpacking_;
  std::string defaultName_;
  std::unique_ptr<ArchiveReader> front_;
  std::optional<ZipReader> zip_;
  bool lookedForZip_ = false;
};

}  // namespace xio
