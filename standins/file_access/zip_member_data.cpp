#include "file_access/zip_member_data.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <span>
#include <utility>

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

/// The sizes that the local header gives, none where its zip64 field lacks them.
std::optional<std::pair<uint64_t, uint64_t>> LocalSizes(const ZipLocalHeader& header) {
  uint64_t size = header.fields.size;
  uint64_t compressedSize = header.fields.compressedSize;
  uint64_t* const values[] = {&size, &compressedSize};
  if (!TakeZip64Values(header.extra, values)) return std::nullopt;
  return std::pair(size, compressedSize);
}

bool Agrees(const ZipLocalHeader& header, const ZipEntry& entry) {
  const ZipMemberFields& fields = header.fields;
  // A reader of the zip as a stream writes the member out under the local header's name, and
  // its data are all the same.
  if (fields.method != entry.method) return false;
  const bool sizesFollow = (fields.flags & kZipSizesFollowFlag) != 0;
  const auto sizes = LocalSizes(header);
  return sizes && Matches(fields.crc, entry.crc, sizesFollow) &&
         Matches(sizes->first, entry.size, sizesFollow) &&
         Matches(sizes->second, entry.compressedSize, sizesFollow);
}

/// Where, from `begin` on, the first signed record of sizes stands that has the CRC of all the
/// bytes from `begin` to it: where a reader of the zip as a stream ends stored data whose sizes
/// follow it. None before `end`.
std::optional<uint64_t> FindStreamedEnd(File& zip, uint64_t begin, uint64_t end) {
  constexpr size_t kNeeded = sizeof(uint32_t) * 2;  // The signature and the CRC.
  std::vector<std::byte> piece(kInputSize);
  uint32_t crc = 0;
  uint64_t crcEnd = begin;  // The CRC is that of the bytes up to here.
  for (uint64_t at = begin; end - at >= kNeeded;) {
    const auto room = std::span(piece).first(std::min<uint64_t>(piece.size(), end - at));
    const auto got = zip.ReadAt(at, room);
    if (!got || *got < kNeeded) return std::nullopt;
    const auto bytes = room.first(*got);
    const auto crcTo = [&](uint64_t to) {
      const auto added = bytes.subspan(crcEnd - at, to - crcEnd);
      crc = crc32(crc, reinterpret_cast<const Bytef*>(added.data()), added.size());
      crcEnd = to;
    };
    for (auto rest = bytes;;) {
      const auto found = std::ranges::search(rest, kDescriptorSignatureBytes);
      const auto offset = static_cast<size_t>(found.begin() - bytes.begin());
      if (found.empty() || bytes.size() - offset < kNeeded) break;
      crcTo(at + offset);
      uint32_t stated = 0;
      std::memcpy(&stated, bytes.data() + offset + sizeof(uint32_t), sizeof stated);
      if (stated == crc) return crcEnd;
      rest = bytes.subspan(offset + 1);
    }
    // The next piece begins with what may be a signature and a CRC that this one cuts.
    const uint64_t next = at + *got - (kNeeded - 1);
    crcTo(next);
    at = next;
  }
  return std::nullopt;
}

}  // namespace

Error ZipRefusal(const ZipEntry& entry) {
  if ((entry.flags & (kZipEncryptedFlag | kZipStrongEncryptionFlag)) != 0) {
    return VQSM_XIO_ERROR_ENCRYPTED;
  }
  if ((entry.flags & kZipPatchFlag) != 0) return VQSM_XIO_ERROR_UNSUPPORTED_FORMAT;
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
                       .sizesFollow = (header->fields.flags & kZipSizesFollowFlag) != 0,
                       .localCompressedSize = LocalSizes(*header).value_or(std::pair(0, 0)).second,
                       .localFolder = header->name.ends_with('/')};
}

void ReachAsStreamed(File& zip, ZipMemberData& data, uint64_t end, uint64_t& searchable) {
  if (data.offset > end) return;
  uint64_t streamed = data.localCompressedSize;
  if (data.sizesFollow) {
    if (data.method == kZipDeflated) data.deflateReach = end - data.offset;
    if (data.method != kZipStored) return;
    // Most often, such a record stands right after the data that the directory gives, with the
    // CRC that it gives.
    std::array<uint32_t, 2> after{};  // The signature and the CRC.
    const auto got =
        zip.ReadAt(data.offset + data.compressedSize, std::as_writable_bytes(std::span(after)));
    if (got == sizeof after && after[0] == kDescriptorSignature && after[1] == data.crc) return;
    // Where none ends it, such a reader fails the member, after what the directory gives.
    data.headerAgrees = false;
    const uint64_t searched = std::min(end - data.offset, searchable);
    searchable -= searched;
    const uint64_t searchEnd = data.offset + searched;
    streamed = FindStreamedEnd(zip, data.offset, searchEnd).value_or(data.offset) - data.offset;
  }
  streamed = std::min(streamed, end - data.offset);
  if (streamed <= data.compressedSize) return;
  data.compressedSize = streamed;
  data.headerAgrees = false;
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
  // Beyond the data that the record gives only once they are all used.
  const uint64_t limit = consumed_ < data_.compressedSize
                             ? data_.compressedSize
                             : std::max(data_.compressedSize, data_.deflateReach);
  const uint64_t rest = limit - consumed_;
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
  // The CRC of the data before each signature, from that of the data before these bytes; it is
  // worked out only as far as the last signature found.
  uint32_t crc = crc_;
  size_t crcEnd = 0;
  const auto endsAt = [&](size_t at) {
    const auto added = bytes.subspan(crcEnd, at - crcEnd);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(added.data()), added.size());
    crcEnd = at;
    return HoldsDescriptorAt(start + at, crc);
  };
  for (size_t at = 0; !endsElsewhere_;) {
    const auto found = std::ranges::search(bytes.subspan(at), kDescriptorSignatureBytes);
    if (found.empty()) break;
    at = static_cast<size_t>(found.begin() - bytes.begin());
    endsElsewhere_ = endsAt(at);
    ++at;
  }
  // A signature that begins in the last of these bytes ends in the next ones.
  const size_t cut = bytes.size() - std::min(bytes.size(), kDescriptorSignatureBytes.size() - 1);
  for (size_t at = cut; at < bytes.size() && !endsElsewhere_; ++at) {
    const auto part = bytes.subspan(at);
    if (std::ranges::equal(part, std::span(kDescriptorSignatureBytes).first(part.size()))) {
      endsElsewhere_ = endsAt(at);
    }
  }
}

bool ZipMemberReader::HoldsDescriptorAt(uint64_t at, uint32_t crcBefore) const {
  SignedZip64Descriptor zip64{};
  const auto bytes = std::as_writable_bytes(std::span(&zip64, 1));
  const auto got = zip_.ReadAt(data_.offset + at, bytes);
  if (!got || *got < sizeof(SignedDescriptor) || zip64.signature != kDescriptorSignature) {
    return false;
  }
  // A reader of the zip as a stream ends the data at the first one with the CRC of the data
  // before it, whatever sizes it gives.
  if (zip64.crc == crcBefore) return true;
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
      endsElsewhere_ = consumed_ - stream.avail_in != data_.compressedSize;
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
  return whole && data_.headerAgrees && !endsElsewhere_ ? kOk : Error{VQSM_XIO_ERROR_DAMAGED};
}

}  // namespace xio
