/// A zip's central directory, found from the end record as zip readers find it, and read record by
/// record. It says where each member's local header lies and all that its data should be: the local
/// header is read only for the lengths that stand before the data. Used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "file_access/file.h"

namespace xio {

/// One record of the central directory, its offsets counted in the file as it stands.
struct ZipEntry {
  uint8_t system = 0;  ///< That of the program that wrote it, which says how the attributes read.
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localHeaderOffset = 0;
  uint32_t externalAttributes = 0;
  std::string name;  ///< The bytes of the record, in no particular encoding.
  /// False when a value that the record leaves to its zip64 field is not there, or an offset
  /// lies before the file.
  bool whole = true;

  /// False for a folder, a device, a link or a socket.
  bool IsFile() const;
};

inline constexpr uint16_t kZip64FieldId = 1;

/// The body of an extra field of that id, or none.
std::optional<std::string_view> FindZipExtraField(std::string_view extra, uint16_t id);
/// Takes from the zip64 field, in their order, each of `values` that is all ones. False when the
/// field is missing or too short for them.
bool TakeZip64Values(std::string_view extra, std::span<uint64_t* const> values);

class ZipDirectory {
 public:
  /// None when the file has no end record that leads to a directory within it.
  static std::optional<ZipDirectory> Find(File& file);

  bool AtEnd() const { return position_ == end_; }
  /// Where the zip's offsets count from in the file, which is where the zip begins.
  uint64_t ZipOffset() const { return static_cast<uint64_t>(std::max<int64_t>(shift_, 0)); }
  /// Where the directory begins in the file.
  uint64_t Begin() const { return begin_; }
  /// Where the directory ends in the file.
  uint64_t End() const { return end_; }
  /// The next record. None, and at the end from then on, where it is damaged or cut.
  std::optional<ZipEntry> Next();

 private:
  ZipDirectory(File& file, uint64_t begin, uint64_t end, int64_t shift);
  /// The bytes at `offset`, read ahead in one piece of at least `count`; none beyond the end.
  std::optional<std::string_view> Bytes(uint64_t offset, size_t count);

  File* file_;
  uint64_t begin_;
  uint64_t position_;
  uint64_t end_;
  int64_t shift_;  ///< What the directory's offsets lack, where a program stands before the zip.
  uint64_t windowOffset_ = 0;
  std::string window_;
};

}  // namespace xio
