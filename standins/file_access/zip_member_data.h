/// A zip member's data, read without libarchive. libarchive gives no data of a member whose type is
/// other than a file (a folder, a device, a link), while unzip writes such a member out as a file
/// when it holds data. Stored and deflated data are read; other methods are not. Used by one thread
/// at a time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "file_access/file.h"

namespace xio {

/// Where a member's data lies and what it should unpack to, as its local header says.
struct ZipMemberData {
  uint64_t offset = 0;  ///< Of its first byte in the zip.
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;

  /// True for a real folder, which holds nothing.
  bool IsEmpty() const { return compressedSize == 0 && size == 0; }
  bool SizesFollow() const;
};

/// What the local header before `dataOffset` says, if one alone reaches it. Where it leaves the
/// sizes to a record after the data, `statedSize` stands for them: the size in the central
/// directory, or 0.
std::optional<ZipMemberData> LocateZipMemberData(File& file, uint64_t dataOffset,
                                                 uint64_t statedSize);
/// The data of a link, which libarchive has read as the link's target, and which ends at `dataEnd`.
std::optional<ZipMemberData> LocateZipLinkData(File& file, uint64_t dataEnd);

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
  Error ReadStored(std::span<std::byte> room, size_t& read);
  Error Inflate(std::span<std::byte> room, size_t& read);
  /// Checks what came against the CRC and the size, once it has all come.
  Error Check();
  std::optional<uint32_t> StatedCrc();

  File& zip_;
  ZipMemberData data_;
  uint64_t consumed_ = 0;  ///< Of the stored data.
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  bool ended_ = false;
  std::optional<Error> result_;  ///< Once it has all come, the outcome of the check.
  std::optional<z_stream> inflater_;
  std::vector<Bytef> input_;
};

}  // namespace xio
