/// A zip member's data, read where its record in the central directory puts it and checked against
/// what that record says. Stored and deflated data are read; other methods are not. Used by one
/// thread at a time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "file_access/file.h"
#include "file_access/zip_directory.h"
#include "file_access/zip_local_header.h"

namespace xio {

/// Where a member's data lies and what it should unpack to, as its record says.
struct ZipMemberData {
  uint64_t offset = 0;  ///< Of its first byte in the zip.
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  /// False when the local header states other sizes, another CRC or another method than the
  /// record.
  bool headerAgrees = true;
  /// The local header leaves the sizes to a record after the data, so that a reader of the zip as
  /// a stream finds where stored data ends by that record's signature.
  bool sizesFollow = false;
  uint64_t localCompressedSize = 0;  ///< As the local header says it.
  /// The local header's name ends in a separator, so that a reader of the zip as a stream makes a
  /// folder of the member and passes over its data, whatever the record names.
  bool localFolder = false;
  /// For deflated data whose sizes follow it: how far a reader of the zip as a stream may read
  /// them, which it does to where the deflate stream ends, whatever the record gives.
  uint64_t deflateReach = 0;
};

/// Why the member that the record describes cannot be unpacked, by this reader or by libarchive,
/// or `kOk`.
Error ZipRefusal(const ZipEntry& entry);

/// Where the data of the record's member begins, after its local header. None where no local
/// header stands at the offset that the record gives.
std::optional<ZipMemberData> LocateZipMemberData(File& zip, const ZipEntry& entry);

/// Gives `data` as many bytes as a reader of the zip as a stream takes for the member, where that
/// is more than its record gives it: as many as its local header says or, for stored data whose
/// sizes follow it, those up to the first signed record of sizes that has the CRC of all the data
/// before it, within `end`, where the zip's members end; deflated data whose sizes follow it may be
/// read up to `end`. Such a member is damaged, as is stored data whose sizes follow it without such
/// a record right after the data that its record gives, or deflated data whose stream ends
/// elsewhere than that data.
/// The search for that record takes no more than `searchable` bytes, which it lessens, so that a
/// zip of many such members is searched once over, not once for each.
void ReachAsStreamed(File& zip, ZipMemberData& data, uint64_t end, uint64_t& searchable);

/// For a zip without its central directory: the data as the local header alone tells it. Where that
/// leaves the sizes to a record after the data, deflated data is read up to where it ends by
/// itself, and cannot be checked.
ZipMemberData ZipMemberDataOfLocalHeader(const ZipLocalHeader& header, uint64_t zipSize);

class ZipMemberReader {
 public:
  /// `zip` must outlive the reader.
  ZipMemberReader(File& zip, const ZipMemberData& data);
  ZipMemberReader(const ZipMemberReader&) = delete;
  ZipMemberReader& operator=(const ZipMemberReader&) = delete;
  ~ZipMemberReader();

  /// The next bytes into `room`; `read` is 0 after the last. The bytes come before the error of a
  /// failed check, on the next call.
  Error Read(std::span<std::byte> room, size_t& read);

 private:
  /// At most the room, and no more than the data has left.
  std::span<std::byte> Within(std::span<std::byte> room) const;
  Error ReadStored(std::span<std::byte> room, size_t& read);
  Error Inflate(std::span<std::byte> room, size_t& read);
  /// Notes where stored data whose sizes follow it holds, among these bytes from `start` on, what
  /// a reader of the zip as a stream takes for its end.
  void FindEarlyEnd(uint64_t start, std::span<const std::byte> bytes);
  /// True where a descriptor's signature at `at` in stored data is followed by `crcBefore`, the
  /// CRC of the data before it, or by sizes that equal what comes before it.
  bool HoldsDescriptorAt(uint64_t at, uint32_t crcBefore) const;
  /// Checks what came against the CRC and the size, once it has all come.
  Error Check() const;

  File& zip_;
  ZipMemberData data_;
  uint64_t consumed_ = 0;  ///< Of the data as the zip holds it.
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  bool ended_ = false;
  /// A reader of the zip as a stream ends the data elsewhere than the size that the record gives:
  /// before it, taking what follows for other members, or after it.
  bool endsElsewhere_ = false;
  std::optional<Error> result_;  ///< Once it has all come, the outcome of the check.
  std::optional<z_stream> inflater_;
  std::vector<Bytef> input_;
};

}  // namespace xio
