#include "file_access/zip_member_data.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "file_access/zip_local_header.h"

namespace xio {
namespace {

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
/// Deflate data as a zip holds it, without the zlib header and trailer around it.
constexpr int kRawDeflateWindowBits = -MAX_WBITS;
constexpr size_t kInputSize = 0x4000;

/// A size of all ones in the header says that the zip64 extra field holds it.
constexpr uint32_t kInZip64Field = 0xFFFFFFFF;
constexpr uint16_t kZip64FieldId = 1;
constexpr uint32_t kSizesRecordSignature = 0x08074B50;

struct ExtraFieldHeader {
  uint16_t id;
  uint16_t size;
};

std::string_view FindExtraField(std::string_view extra, uint16_t id) {
  while (extra.size() >= sizeof(ExtraFieldHeader)) {
    ExtraFieldHeader header;
    std::memcpy(&header, extra.data(), sizeof header);
    extra.remove_prefix(sizeof header);
    const std::string_view field = extra.substr(0, header.size);
    if (header.id == id) return field;
    extra.remove_prefix(field.size());
  }
  return {};
}

/// The zip64 field holds the sizes that the header does not, the size first.
void TakeZip64Sizes(const ZipLocalHeader& header, ZipMemberData& data) {
  std::string_view field = FindExtraField(header.extra, kZip64FieldId);
  for (uint64_t* size : {&data.size, &data.compressedSize}) {
    if (*size != kInZip64Field || field.size() < sizeof(uint64_t)) continue;
    std::memcpy(size, field.data(), sizeof(uint64_t));
    field.remove_prefix(sizeof(uint64_t));
  }
}

/// libarchive reads no longer target of a link.
constexpr uint64_t kLongestLinkData = 0x10000;

ZipMemberData DataOf(const ZipLocalHeader& header, uint64_t dataOffset, uint64_t statedSize) {
  ZipMemberData data{.offset = dataOffset,
                     .flags = header.fields.flags,
                     .method = header.fields.method,
                     .crc = header.fields.crc,
                     .compressedSize = header.fields.compressedSize,
                     .size = header.fields.size};
  TakeZip64Sizes(header, data);
  if (data.SizesFollow() && data.IsEmpty()) {
    data.size = statedSize;
    // Stored data is as long as what it unpacks to; deflated data ends by itself.
    if (data.method == kStored) data.compressedSize = statedSize;
  }
  return data;
}

}  // namespace

bool ZipMemberData::SizesFollow() const { return (flags & kZipSizesFollowFlag) != 0; }

std::optional<ZipMemberData> LocateZipMemberData(File& file, uint64_t dataOffset,
                                                 uint64_t statedSize) {
  const auto header = FindSoleZipLocalHeader(file, dataOffset);
  if (!header) return std::nullopt;
  return DataOf(*header, dataOffset, statedSize);
}

std::optional<ZipMemberData> LocateZipLinkData(File& file, uint64_t dataEnd) {
  const auto found = FindZipLocalHeaderByDataEnd(file, dataEnd, kLongestLinkData);
  if (!found) return std::nullopt;
  return DataOf(found->header, found->dataOffset, /*statedSize=*/0);
}

ZipMemberReader::ZipMemberReader(File& zip, const ZipMemberData& data) : zip_(zip), data_(data) {
  if ((data_.flags & (kZipEncryptedFlag | kZipStrongEncryptionFlag)) != 0) {
    result_ = VQSM_XIO_ERROR_ENCRYPTED;
  } else if (data_.method == kDeflated) {
    inflater_.emplace();
    if (inflateInit2(&*inflater_, kRawDeflateWindowBits) != Z_OK) {
      inflater_.reset();
      result_ = VQSM_XIO_ERROR_OUT_OF_MEMORY;
    }
    input_.resize(kInputSize);
  } else if (data_.method != kStored) {
    result_ = VQSM_XIO_ERROR_UNSUPPORTED_FORMAT;
  }
}

ZipMemberReader::~ZipMemberReader() {
  if (inflater_) inflateEnd(&*inflater_);
}

Error ZipMemberReader::Read(std::span<std::byte> room, size_t& read) {
  read = 0;
  if (result_) return *result_;
  if (!ended_) {
    const Error error = inflater_ ? Inflate(room, read) : ReadStored(room, read);
    if (error != kOk) {
      result_ = error;
      return read == 0 ? error : kOk;
    }
    crc_ = crc32(crc_, reinterpret_cast<const Bytef*>(room.data()), read);
    produced_ += read;
    if (read != 0) return kOk;
  }
  result_ = Check();
  return *result_;
}

Error ZipMemberReader::ReadStored(std::span<std::byte> room, size_t& read) {
  const uint64_t rest = data_.compressedSize - consumed_;
  room = room.first(static_cast<size_t>(std::min<uint64_t>(room.size(), rest)));
  if (room.empty()) {
    ended_ = true;
    return kOk;
  }
  const auto got = zip_.ReadAt(data_.offset + consumed_, room);
  if (!got) return VQSM_XIO_ERROR_READ;
  if (*got == 0) return VQSM_XIO_ERROR_TRUNCATED;
  read = *got;
  consumed_ += read;
  return kOk;
}

Error ZipMemberReader::Inflate(std::span<std::byte> room, size_t& read) {
  z_stream& stream = *inflater_;
  constexpr size_t kLargestOutput = std::numeric_limits<uInt>::max();
  stream.next_out = reinterpret_cast<Bytef*>(room.data());
  stream.avail_out = static_cast<uInt>(std::min(room.size(), kLargestOutput));
  Error error = kOk;
  while (error == kOk && !ended_ && stream.avail_out != 0) {
    if (stream.avail_in == 0) {
      const auto got =
          zip_.ReadAt(data_.offset + consumed_, std::as_writable_bytes(std::span(input_)));
      if (!got) {
        error = VQSM_XIO_ERROR_READ;
        break;
      }
      if (*got == 0) {
        error = VQSM_XIO_ERROR_TRUNCATED;
        break;
      }
      consumed_ += *got;
      stream.next_in = input_.data();
      stream.avail_in = *got;
    }
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      ended_ = true;
      consumed_ -= stream.avail_in;  // What follows the data is no part of it.
      stream.avail_in = 0;
    } else if (status == Z_MEM_ERROR) {
      error = VQSM_XIO_ERROR_OUT_OF_MEMORY;
    } else if (status != Z_OK) {
      error = VQSM_XIO_ERROR_DAMAGED;
    }
  }
  read = room.size() - stream.avail_out;
  return error;
}

Error ZipMemberReader::Check() {
  const bool sizeKnown = !data_.SizesFollow() || data_.size != 0;
  if (sizeKnown && produced_ != data_.size) return VQSM_XIO_ERROR_DAMAGED;
  const std::optional<uint32_t> crc = StatedCrc();
  return crc == crc_ ? kOk : Error{VQSM_XIO_ERROR_DAMAGED};
}

/// The header's, or else that of the record after the data, which may begin with a signature.
std::optional<uint32_t> ZipMemberReader::StatedCrc() {
  if (!data_.SizesFollow()) return data_.crc;
  uint32_t words[2] = {};
  const auto got = zip_.ReadAt(data_.offset + consumed_, std::as_writable_bytes(std::span(words)));
  if (got != sizeof words) return std::nullopt;
  return words[0] == kSizesRecordSignature ? words[1] : words[0];
}

}  // namespace xio
