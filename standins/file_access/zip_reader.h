/// One pass over a zip, member by member in the order of its central directory, which says where
/// each member lies: a member that cannot be unpacked, or whose local header says otherwise, is
/// told as damaged and the pass goes on to the next record. After the last come the members that
/// the directory leaves out, where a reader that goes from the front of the zip meets them: as
/// that reader reads them, where the zip begins the file, and else told as the damaged rest. Used
/// by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "file_access/archive_reader.h"
#include "file_access/file.h"
#include "file_access/member_reader.h"
#include "file_access/zip_directory.h"
#include "file_access/zip_member_data.h"

namespace xio {

class ZipReader final : public MemberReader {
 public:
  /// Stands on the first member. `defaultName` is for a member that has none.
  ZipReader(File& file, Unpacking& unpacking, std::string defaultName);

  const Member* Current() const override;
  /// True for a file that has no directory, or none that names a member.
  bool FoundNothing() const override { return records_ == 0; }
  void Advance() override;
  const Member& Unpack() override;
  /// Where the zip begins and where its directory ends in the file, if it has one.
  std::optional<std::pair<uint64_t, uint64_t>> Span() const;

 private:
  /// Where a record puts a member, and how much data it gives it.
  struct Extent {
    uint64_t offset;
    uint64_t compressedSize;
    std::optional<uint64_t> dataOffset;  ///< Once its local header has been read.
  };

  void ReadRecord();
  /// After the last record: goes on to the members that the directory leaves out, if any.
  void TakeLeftOut();
  /// True where the file begins as a zip, so that a reader of it as a stream reads it.
  bool BeginsZip() const;
  /// Passes over the members that the directory names, as the reader from the front meets them.
  void SkipNamed();
  /// True where a reader that goes from the front of the zip, as a stream, meets a member that no
  /// record names: in bytes that no record accounts for, from the zip's first byte to its
  /// directory.
  bool LeavesMembersOut();
  /// Where the member's data ends; none where no local header stands where its record says.
  std::optional<uint64_t> DataEnd(const Extent& member) const;
  /// True where a local header begins in the bytes from `begin` to `end`.
  bool HoldsLocalHeader(uint64_t begin, uint64_t end) const;
  Member Describe(const ZipEntry& entry);
  /// True for a member that its record calls empty, while a reader of the zip as a stream takes
  /// data for it, as the local header gives them, or where no local header stands where the record
  /// says, as such a reader finds the member's own elsewhere.
  bool StreamedData(const ZipEntry& entry);
  /// True for a member whose deflated data unpacks, soundly, to no byte.
  bool UnpacksToNothing(const ZipEntry& entry) const;
  /// Also notes where the data of a member that a record names begins.
  std::optional<ZipMemberData> LocateData();
  /// The current member's data as a reader of the zip as a stream takes them. They are found once,
  /// as the search for their end may spend all the bytes that are left to search.
  std::optional<ZipMemberData> ReachData();
  /// For a member of a method that `ReadContent` does not unpack.
  void UnpackByLibarchive();
  Error ReadContent(Content& content);

  File& file_;
  Unpacking& unpacking_;
  std::string defaultName_;
  std::optional<ZipDirectory> directory_;
  std::optional<ZipEntry> entry_;         ///< That of the current member.
  std::optional<ZipMemberData> reached_;  ///< Of the current member, once `ReachData` found them.
  std::optional<Member> current_;
  uint64_t records_ = 0;
  std::vector<Extent> named_;  ///< Of each record that could be read, up to a bound.
  bool keptAll_ = true;        ///< Each such record is in `named_`.
  bool endChecked_ = false;
  /// Of the bytes that may still be searched for where a reader of the zip as a stream ends a
  /// member: as many as the zip has, so that a zip of such members takes linear time.
  uint64_t streamedSearch_ = 0;
  /// Reads the members that the directory leaves out, once they are found.
  std::unique_ptr<ArchiveReader> front_;
  std::vector<uint64_t> namedData_;  ///< Where the data of each named member begins, in order.
};

}  // namespace xio
