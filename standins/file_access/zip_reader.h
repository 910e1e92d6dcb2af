/// One pass over a zip, member by member in the order of its central directory, which says where
/// each member lies: a member that cannot be unpacked, or whose local header says otherwise, is
/// told as damaged and the pass goes on to the next record. Used by one thread at a time.
#pragma once

#include <optional>
#include <string>

#include "file_access/file.h"
#include "file_access/member_reader.h"
#include "file_access/zip_directory.h"

namespace xio {

class ZipReader final : public MemberReader {
 public:
  /// Stands on the first member. `defaultName` is for a member that has none.
  ZipReader(File& file, Unpacking& unpacking, std::string defaultName);

  const Member* Current() const override { return current_ ? &*current_ : nullptr; }
  /// True for a file that has no directory, or none that names a member.
  bool FoundNothing() const override { return records_ == 0; }
  void Advance() override;
  const Member& Unpack() override;
  /// Where its directory begins in the file, if it has one.
  std::optional<uint64_t> DirectoryOffset() const;

 private:
  void ReadRecord();
  Member Describe(const ZipEntry& entry) const;
  /// True for a member whose data unpacks, soundly, to no byte.
  bool UnpacksToNothing(const ZipEntry& entry) const;
  Error ReadContent(Content& content);

  File& file_;
  Unpacking& unpacking_;
  std::string defaultName_;
  std::optional<ZipDirectory> directory_;
  std::optional<ZipEntry> entry_;  ///< That of the current member.
  std::optional<Member> current_;
  uint64_t records_ = 0;
};

}  // namespace xio
