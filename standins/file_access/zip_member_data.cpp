#include "file_access/zip_member_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "file_access/thread_heap.h"
#include "file_access/zip_local_header.h"

namespace xio {
namespace {

/// Deflate data as a zip holds it, without the zlib header and trailer around it.
constexpr int kRawDeflateWindowBits = -MAX_WBITS;

/// The record of a member's CRC and sizes after its data, with sizes of 32 bits or of zip64.
#pragma pack(push, 1)
struct SignedDescriptor {
  uint32_t signature;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t size;
};
struct SignedZip64Descriptor {
  uint32_t signature;
  uint32_t crc;
  uint64_t compressedSize;
  uint64_t size;
};
#pragma pack(pop)
constexpr uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::array<std::byte, 4> kDescriptorSignatureBytes{std::byte{'P'}, std::byte{'K'},
                                                             std::byte{7}, std::byte{8}};

/// Where the sizes follow the data, the local header may hold 0 for any of them and for the CRC.
bool Matches(uint64_t local, uint64_t stated, bool sizesFollow) {
  return local == stated || (sizesFollow && local == 0);
}

bool Agrees(const ZipLocalHeader& header, const ZipEntry& entry) {
  const ZipMemberFields& fields = header.fields;
  if (header.name != entry.name || fields.method != entry.method) return false;
  const bool sizesFollow = (fields.flags & kZipSizesFollowFlag) != 0;
  uint64_t size = fields.size;
  uint64_t compressedSize = fields.compressedSize;
  uint64_t* const values[] = {&size, &compressedSize};
  return TakeZip64Values(header.extra, values) && Matches(fields.crc, entry.crc, sizesFollow) &&
         Matches(size, entry.size, sizesFollow) &&
         Matches(compressedSize, entry.compressedSize, sizesFollow);
}

}  // namespace

Error ZipRefusal(const ZipEntry& entry) {
  if ((entry.flags & (kZipEncryptedFlag | kZipStrongEncryptionFlag)) != 0) {
    return VQSM_XIO_ERROR_ENCRYPTED;
  }
  const bool known = entry.method == kZipStored || entry.method == kZipDeflated;
  if (!known || (entry.flags & kZipPatchFlag) != 0) return VQSM_XIO_ERROR_UNSUPPORTED_FORMAT;
  return entry.whole ? kOk : Error{VQSM_XIO_ERROR_DAMAGED};
}

std::optional<ZipMemberData> LocateZipMemberData(File& zip, const ZipEntry& entry) {
  const auto header = ReadZipLocalHeader(zip, entry.localHeaderOffset);
  if (!header) return std::nullopt;
  return ZipMemberData{.offset = header->dataOffset,
                       .method = entry.method,
                       .crc = entry.crc,
                       .compressedSize = entry.compressedSize,
                       .size = entry.size,
                       .headerAgrees = Agrees(*header, entry),
                       .sizesFollow = (header->fields.flags & kZipSizesFollowFlag) != 0};
}

ZipMemberData ZipMemberDataOfLocalHeader(const ZipLocalHeader& header, uint64_t zipSize) {
  const ZipMemberFields& fields = header.fields;
  ZipMemberData data{.offset = header.dataOffset,
                     .method = fields.method,
                     .crc = fields.crc,
                     .compressedSize = fields.compressedSize,
                     .size = fields.size};
  uint64_t* const values[] = {&data.size, &data.compressedSize};
  data.headerAgrees = TakeZip64Values(header.extra, values);
  if ((fields.flags & kZipSizesFollowFlag) != 0) {
    data.headerAgrees = false;
    if (data.method == kZipDeflated) data.compressedSize = zipSize - std::min(zipSize, data.offset);
  }
  return data;
}

ZipMemberReader::ZipMemberReader(File& zip, const ZipMemberData& data) : zip_(zip), data_(data) {
  if (data_.method == kZipDeflated) {
    inflater_.emplace(z_stream{.zalloc = ZlibAllocate, .zfree = ZlibFree});
    if (inflateInit2(&*inflater_, kRawDeflateWindowBits) != Z_OK) {
      inflater_.reset();
      result_ = VQSM_XIO_ERROR_OUT_OF_MEMORY;
    }
    input_.resize(kInputSize);
  } else if (data_.method != kZipStored) {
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

std::span<std::byte> ZipMemberReader::Within(std::span<std::byte> room) const {
  const uint64_t rest = data_.compressedSize - consumed_;
  return room.first(static_cast<size_t>(std::min<uint64_t>(room.size(), rest)));
}

Error ZipMemberReader::ReadStored(std::span<std::byte> room, size_t& read) {
  room = Within(room);
  if (room.empty()) {
    ended_ = true;
    return kOk;
  }
  const auto got = zip_.ReadAt(data_.offset + consumed_, room);
  if (!got) return VQSM_XIO_ERROR_READ;
  if (*got == 0) return VQSM_XIO_ERROR_TRUNCATED;
  read = *got;
  if (data_.sizesFollow) FindEarlyEnd(consumed_, room.first(read));
  consumed_ += read;
  return kOk;
}

void ZipMemberReader::FindEarlyEnd(uint64_t start, std::span<const std::byte> bytes) {
  // A signature may begin in the bytes that came before these.
  const uint64_t before = std::min<uint64_t>(start, sizeof(uint32_t) - 1);
  for (uint64_t at = start - before; at < start && !endsEarly_; ++at) {
    endsEarly_ = HoldsDescriptorAt(at);
  }
  for (size_t at = 0; !endsEarly_; ++at) {
    const auto found = std::ranges::search(bytes.subspan(at), kDescriptorSignatureBytes);
    if (found.empty()) return;
    at = static_cast<size_t>(found.begin() - bytes.begin());
    endsEarly_ = HoldsDescriptorAt(start + at);
  }
}

bool ZipMemberReader::HoldsDescriptorAt(uint64_t at) const {
  SignedZip64Descriptor zip64{};
  const auto bytes = std::as_writable_bytes(std::span(&zip64, 1));
  const auto got = zip_.ReadAt(data_.offset + at, bytes);
  if (!got || *got < sizeof(SignedDescriptor) || zip64.signature != kDescriptorSignature) {
    return false;
  }
  SignedDescriptor plain{};
  std::memcpy(&plain, &zip64, sizeof plain);
  const bool plainSays = plain.compressedSize == at && plain.size == at;
  const bool zip64Says = *got == sizeof zip64 && zip64.compressedSize == at && zip64.size == at;
  return plainSays || zip64Says;
}

Error ZipMemberReader::Inflate(std::span<std::byte> room, size_t& read) {
  z_stream& stream = *inflater_;
  constexpr size_t kLargestOutput = std::numeric_limits<uInt>::max();
  stream.next_out = reinterpret_cast<Bytef*>(room.data());
  stream.avail_out = static_cast<uInt>(std::min(room.size(), kLargestOutput));
  Error error = kOk;
  while (error == kOk && !ended_ && stream.avail_out != 0) {
    if (stream.avail_in == 0) {
      const auto input = Within(std::as_writable_bytes(std::span(input_)));
      // The data that the record gives ends before the stream does.
      if (input.empty()) {
        error = VQSM_XIO_ERROR_DAMAGED;
        break;
      }
      const auto got = zip_.ReadAt(data_.offset + consumed_, input);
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
      endsEarly_ = consumed_ - stream.avail_in != data_.compressedSize;
    } else if (status == Z_MEM_ERROR) {
      error = VQSM_XIO_ERROR_OUT_OF_MEMORY;
    } else if (status != Z_OK) {
      error = VQSM_XIO_ERROR_DAMAGED;
    }
  }
  read = room.size() - stream.avail_out;
  return error;
}

Error ZipMemberReader::Check() const {
  const bool whole = produced_ == data_.size && crc_ == data_.crc;
  return whole && data_.headerAgrees && !endsEarly_ ? kOk : Error{VQSM_XIO_ERROR_DAMAGED};
}

}  // namespace xio
