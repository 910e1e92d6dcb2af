#include "file_access/zip_other_methods.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "file_access/archive_reader.h"
#include "file_access/formats.h"
#include "file_access/zip_local_header.h"

namespace xio {
namespace {

/// Sizes from this one on stand in a zip64 field of the local header.
constexpr uint64_t kZip64Size = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kZip64FieldSize = 2 * sizeof(uint64_t);
/// Its id and size, then its body.
constexpr uint16_t kZip64Extra = 2 * sizeof(uint16_t) + kZip64FieldSize;
/// Of a made-up zip: libarchive's member needs a name, which nobody sees.
constexpr char kName = 'm';

template <typename T>
void Append(std::vector<std::byte>& bytes, const T& value) {
  const auto* begin = reinterpret_cast<const std::byte*>(&value);
  bytes.insert(bytes.end(), begin, begin + sizeof(value));
}

/// The local header of a zip that holds only the member, with its sizes and CRC as the record
/// gives them.
std::vector<std::byte> MakeLocalHeader(const ZipEntry& entry) {
  const bool zip64 = entry.size >= kZip64Size || entry.compressedSize >= kZip64Size;
  const auto narrow = [&](uint64_t size) {
    return zip64 ? static_cast<uint32_t>(kZip64Size) : static_cast<uint32_t>(size);
  };
  const ZipMemberFields fields{.versionNeeded = 0,
                               .flags = static_cast<uint16_t>(entry.flags & ~kZipSizesFollowFlag),
                               .method = entry.method,
                               .time = 0,
                               .date = 0,
                               .crc = entry.crc,
                               .compressedSize = narrow(entry.compressedSize),
                               .size = narrow(entry.size),
                               .nameLength = 1,
                               .extraLength = zip64 ? kZip64Extra : uint16_t{0}};
  std::vector<std::byte> header;
  Append(header, kZipLocalHeaderSignature);
  Append(header, fields);
  Append(header, kName);
  if (zip64) {
    Append(header, kZip64FieldId);
    Append(header, kZip64FieldSize);
    Append(header, entry.size);
    Append(header, entry.compressedSize);
  }
  return header;
}

/// A made-up local header followed by the member's data where it stands in the zip, as one file.
class OneMemberZip final : public File {
 public:
  OneMemberZip(File& zip, const ZipEntry& entry, const ZipMemberData& data)
      : zip_(zip), header_(MakeLocalHeader(entry)), dataOffset_(data.offset) {
    uint64_t zipSize = 0;
    if (zip_.GetSize(zipSize) != kOk) zipSize = 0;
    dataSize_ = std::min(data.compressedSize, zipSize - std::min(zipSize, dataOffset_));
  }

  Error Read(std::span<std::byte> buffer, uint32_t& read) override {
    read = 0;
    if (position_ < header_.size()) {
      const size_t count = std::min<uint64_t>(buffer.size(), header_.size() - position_);
      std::memcpy(buffer.data(), header_.data() + position_, count);
      read = count;
    }
    const uint64_t size = Size();
    const auto rest = buffer.subspan(read);
    const uint64_t at = position_ + read;
    if (!rest.empty() && at < size) {
      const auto room = rest.first(std::min<uint64_t>(rest.size(), size - at));
      const auto got = zip_.ReadAt(dataOffset_ + (at - header_.size()), room);
      if (!got) return VQSM_XIO_ERROR_READ;
      read += *got;
    }
    position_ += read;
    return kOk;
  }
  /// Only libarchive reads it, at offsets from the beginning.
  Error Seek(int64_t offset, uint32_t origin) override {
    if (origin != VQSM_XIO_SEEK_BEGIN || offset < 0) return VQSM_XIO_ERROR_SEEK;
    position_ = offset;
    return kOk;
  }
  Error Tell(uint64_t& position) override {
    position = position_;
    return kOk;
  }
  Error GetSize(uint64_t& size) override {
    size = Size();
    return kOk;
  }
  Error Write(std::span<const std::byte> /*data*/, uint32_t& /*written*/) override {
    return VQSM_XIO_ERROR_ACCESS_DENIED;
  }
  Error SetSize(int64_t /*size*/) override { return VQSM_XIO_ERROR_ACCESS_DENIED; }
  Error GetOSHandle(uint32_t& /*handle*/) override { return VQSM_XIO_ERROR_NOT_SUPPORTED; }
  Error Close() override { return kOk; }

 private:
  uint64_t Size() const { return header_.size() + dataSize_; }

  File& zip_;
  std::vector<std::byte> header_;
  uint64_t dataOffset_;
  uint64_t dataSize_ = 0;
  uint64_t position_ = 0;
};

}  // namespace

bool IsReadByZipMemberReader(uint16_t method) {
  return method == kZipStored || method == kZipDeflated;
}

void UnpackOtherMethod(File& zip, const ZipEntry& entry, const ZipMemberData& data,
                       Unpacking& unpacking, Member& member) {
  OneMemberZip one(zip, entry, data);
  ArchiveReader reader(one, Format::ZipWithoutDirectory, unpacking, std::string(1, kName));
  if (!reader.Current()) {
    member.error = VQSM_XIO_ERROR_DAMAGED;
    return;
  }
  const Member& unpacked = reader.Unpack();
  member.content = unpacked.content;
  // A local header that says otherwise than the record makes the member damaged, as for any.
  const bool damaged = unpacked.error == kOk && !data.headerAgrees;
  member.error = damaged ? Error{VQSM_XIO_ERROR_DAMAGED} : unpacked.error;
}

}  // namespace xio
