/*
 * Finds a zip's central directory from the end of the file and turns its records into `ZipEntry`
 * values. `Find` sets the directory's bounds and a shift, the distance between where the directory
 * stands and where it is said to stand. `Next` then walks the records in order through `Bytes`,
 * which gives views into one window that a later refill overwrites. A directory or record that
 * cannot be read gives an empty optional, while a record with an unusable value still comes out,
 * with `whole` false. Records are copied as they lie in the file, so the code counts on a
 * little-endian machine.
 */
#include "file_access/zip_directory.h"

#include <algorithm>
#include <cstring>

#include "common/archive_magic.h"
#include "file_access/zip_local_header.h"

namespace xio {
namespace {

constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
constexpr uint32_t kRecordSignature = 0x02014B50;
/// A value of all ones in a record says that the zip64 field holds it.
constexpr uint32_t kInZip64Field = 0xFFFFFFFF;
/// How much of the directory is read at once.
constexpr size_t kWindowSize = 0x10000;

constexpr uint8_t kUnixSystem = 3;
constexpr uint32_t kDosFolderAttribute = 0x10;
constexpr uint32_t kUnixModeShift = 16;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixFileType = 0100000;

#pragma pack(push, 1)
struct EndRecord {
  uint32_t signature;
  uint16_t disk;
  uint16_t directoryDisk;
  uint16_t entriesOnDisk;
  uint16_t entries;
  uint32_t directorySize;
  uint32_t directoryOffset;
  uint16_t commentLength;
};
static_assert(sizeof(EndRecord) == 22);

/// Stands just before the end record of a zip64 file.
struct Zip64Locator {
  uint32_t signature;
  uint32_t disk;
  uint64_t endRecordOffset;
  uint32_t disks;
};
static_assert(sizeof(Zip64Locator) == 20);

struct Zip64EndRecord {
  uint32_t signature;
  uint64_t recordSize;
  uint16_t versionMadeBy;
  uint16_t versionNeeded;
  uint32_t disk;
  uint32_t directoryDisk;
  uint64_t entriesOnDisk;
  uint64_t entries;
  uint64_t directorySize;
  uint64_t directoryOffset;
};
static_assert(sizeof(Zip64EndRecord) == 56);

// The fixed part of a directory record, 46 bytes; the name, the extra field and the comment follow
// it in that order, with the lengths given here.
struct RecordFields {
  uint32_t signature;
  uint8_t version;
  uint8_t system;
  ZipMemberFields member;
  uint16_t commentLength;
  uint16_t firstDisk;
  uint16_t internalAttributes;
  uint32_t externalAttributes;
  uint32_t localHeaderOffset;
};
static_assert(sizeof(RecordFields) == 46);

struct ExtraFieldHeader {
  uint16_t id;
  uint16_t size;
};
#pragma pack(pop)

template <typename Record>
std::optional<Record> ReadRecord(File& file, uint64_t offset, uint32_t signature) {
  Record record;
  const auto got = file.ReadAt(offset, std::as_writable_bytes(std::span(&record, 1)));
  // A short read leaves part of the record unset, so the length is tested before the signature.
  if (got != sizeof record || record.signature != signature) return std::nullopt;
  return record;
}

/// The last end record in the tail, where only a comment may follow it.
std::optional<uint64_t> FindEndRecord(File& file, uint64_t fileSize) {
  static_assert(sizeof(EndRecord) == magic::kZipEndRecordSize);
  const uint64_t tailSize = magic::ZipTailSize(fileSize);
  std::string tail(tailSize, '\0');
  const uint64_t tailOffset = fileSize - tailSize;
  if (file.ReadAt(tailOffset, std::as_writable_bytes(std::span(tail))) != tail.size()) {
    return std::nullopt;
  }
  const size_t at = magic::FindZipEnd(tail);
  if (at == tail.npos) return std::nullopt;
  return tailOffset + at;
}

}  // namespace

bool ZipEntry::IsFile() const {
  if (name.ends_with('/')) return false;
  // The upper 16 bits hold the Unix mode: 0x81A40000 gives 0100644, whose type 0100000 is a plain
  // file. A type of 0 says nothing, and the DOS folder bit decides instead.
  const uint32_t type = (externalAttributes >> kUnixModeShift) & kUnixTypeMask;
  if (system == kUnixSystem && type != 0) return type == kUnixFileType;
  return (externalAttributes & kDosFolderAttribute) == 0;
}

std::optional<std::string_view> FindZipExtraField(std::string_view extra, uint16_t id) {
  while (extra.size() >= sizeof(ExtraFieldHeader)) {
    ExtraFieldHeader header;
    std::memcpy(&header, extra.data(), sizeof header);
    extra.remove_prefix(sizeof header);
    // `substr` stops at the end of `extra`, so a field that claims more than is left comes back
    // shortened, and callers must test its size.
    const std::string_view field = extra.substr(0, header.size);
    if (header.id == id) return field;
    extra.remove_prefix(field.size());
  }
  return std::nullopt;
}

// The order of `values` must be that of the field. If the first and third are all ones and the
// second is 100, the first takes bytes 0 to 7 and the third bytes 8 to 15. The field is looked up
// only at the first such value, so a record without one needs no field. On false, values already
// taken stay replaced.
bool TakeZip64Values(std::string_view extra, std::span<uint64_t* const> values) {
  std::optional<std::string_view> field;
  for (uint64_t* value : values) {
    if (*value != kInZip64Field) continue;
    if (!field) field = FindZipExtraField(extra, kZip64FieldId);
    if (!field || field->size() < sizeof(uint64_t)) return false;
    std::memcpy(value, field->data(), sizeof(uint64_t));
    field->remove_prefix(sizeof(uint64_t));
  }
  return true;
}

std::optional<ZipDirectory> ZipDirectory::Find(File& file) {
  uint64_t fileSize = 0;
  if (file.GetSize(fileSize) != kOk) return std::nullopt;
  const std::optional<uint64_t> endOffset = FindEndRecord(file, fileSize);
  if (!endOffset) return std::nullopt;
  const auto end = ReadRecord<EndRecord>(file, *endOffset, kEndSignature);
  if (!end) return std::nullopt;

  uint64_t directoryEnd = *endOffset;
  uint64_t size = end->directorySize;
  uint64_t offset = end->directoryOffset;
  // A zip64 end record stands right before its locator, which stands right before the end record.
  // Without one, what looks like a locator is the end of the directory's last record.
  constexpr uint64_t kZip64Tail = sizeof(Zip64Locator) + sizeof(Zip64EndRecord);
  const bool locates =
      *endOffset >= kZip64Tail &&
      ReadRecord<Zip64Locator>(file, *endOffset - sizeof(Zip64Locator), kZip64LocatorSignature);
  // With the end record at 1000, the locator is read at 980 and this record at 924. The offset
  // inside the locator is not used, as bytes before the zip would make it wrong.
  const auto zip64 =
      locates ? ReadRecord<Zip64EndRecord>(file, *endOffset - kZip64Tail, kZip64EndSignature)
              : std::nullopt;
  if (zip64) {
    directoryEnd = *endOffset - kZip64Tail;
    size = zip64->directorySize;
    offset = zip64->directoryOffset;
  } else if (size == kInZip64Field || offset == kInZip64Field) {
    return std::nullopt;
  }
  // The directory ends where the end records begin; where it is said to begin tells how far a
  // program or other bytes before the zip have moved every offset.
  if (size > directoryEnd || offset > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  // If the directory ends at 1500, has 300 bytes and is said to begin at 1000, it begins at 1200
  // and the shift is 200.
  const uint64_t begin = directoryEnd - size;
  return ZipDirectory(file, begin, directoryEnd,
                      static_cast<int64_t>(begin) - static_cast<int64_t>(offset));
}

ZipDirectory::ZipDirectory(File& file, uint64_t begin, uint64_t end, int64_t shift)
    : file_(&file), begin_(begin), position_(begin), end_(end), shift_(shift) {}

// `offset` must not lie beyond `end_`, or the subtraction wraps. The view holds only until a call
// that refills the window.
std::optional<std::string_view> ZipDirectory::Bytes(uint64_t offset, size_t count) {
  if (end_ - offset < count) return std::nullopt;
  const bool held = offset >= windowOffset_ && offset - windowOffset_ <= window_.size() &&
                    window_.size() - (offset - windowOffset_) >= count;
  if (!held) {
    window_.resize(
        static_cast<size_t>(std::min<uint64_t>(std::max(count, kWindowSize), end_ - offset)));
    windowOffset_ = offset;
    const auto got = file_->ReadAt(offset, std::as_writable_bytes(std::span(window_)));
    if (got != window_.size()) {
      // Emptied so that no later call takes the unread part of the window for file data.
      window_.clear();
      return std::nullopt;
    }
  }
  return std::string_view(window_).substr(offset - windowOffset_, count);
}

std::optional<ZipEntry> ZipDirectory::Next() {
  const auto fixed = Bytes(position_, sizeof(RecordFields));
  // Zeroed so that `length` can be worked out even when no fixed part was read.
  RecordFields fields{};
  if (fixed) std::memcpy(&fields, fixed->data(), sizeof fields);
  const size_t length =
      sizeof fields + fields.member.nameLength + fields.member.extraLength + fields.commentLength;
  // This call may refill the window and leave `fixed` dangling; only the copy in `fields` is used
  // from here on. The length can reach 196651 bytes, more than the usual window, which `Bytes`
  // then enlarges.
  const auto record =
      fixed && fields.signature == kRecordSignature ? Bytes(position_, length) : std::nullopt;
  if (!record) {
    position_ = end_;
    return std::nullopt;
  }
  position_ += length;

  const std::string_view variable = record->substr(sizeof fields);
  ZipEntry entry{.system = fields.system,
                 .flags = fields.member.flags,
                 .method = fields.member.method,
                 .crc = fields.member.crc,
                 .compressedSize = fields.member.compressedSize,
                 .size = fields.member.size,
                 .localHeaderOffset = fields.localHeaderOffset,
                 .externalAttributes = fields.externalAttributes,
                 .name = std::string(variable.substr(0, fields.member.nameLength))};
  const std::string_view extra =
      variable.substr(fields.member.nameLength, fields.member.extraLength);
  uint64_t* const values[] = {&entry.size, &entry.compressedSize, &entry.localHeaderOffset};
  entry.whole = TakeZip64Values(extra, values);
  int64_t local = 0;
  // With a shift of -200, an offset of 100 would become -100: the entry is marked and keeps its
  // unshifted offset. The other branch leaves `whole` alone, so a failure of the zip64 values is
  // not lost.
  if (entry.localHeaderOffset > static_cast<uint64_t>(INT64_MAX) ||
      __builtin_add_overflow(static_cast<int64_t>(entry.localHeaderOffset), shift_, &local) ||
      local < 0) {
    entry.whole = false;
  } else {
    entry.localHeaderOffset = static_cast<uint64_t>(local);
  }
  return entry;
}

}  // namespace xio
