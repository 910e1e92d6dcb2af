#include "support/raw_zip.h"

#include <zlib.h>

#include <cstdint>

namespace vqsm::test {
namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kVersion = 10;
constexpr uint16_t kDeflateVersion = 20;
constexpr uint16_t kUtf8NameFlag = 1 << 11;
constexpr uint16_t kSizesFollowFlag = 1 << 3;
constexpr uint32_t kSizesSignature = 0x08074B50;
/// Deflate data without the zlib header and trailer around it, as a zip holds it.
constexpr int kRawDeflateWindowBits = -MAX_WBITS;

#pragma pack(push, 1)
/// What the local header and the central directory both say of a member.
struct MemberFields {
  uint16_t versionNeeded = kVersion;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t size = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
};
static_assert(sizeof(MemberFields) == 26);

struct LocalHeader {
  uint32_t signature = kLocalSignature;
  MemberFields fields;
};
static_assert(sizeof(LocalHeader) == 30);

struct CentralEntry {
  uint32_t signature = kCentralSignature;
  uint16_t versionMadeBy = kVersion;
  MemberFields fields;
  uint16_t commentLength = 0;
  uint16_t firstDisk = 0;
  uint16_t internalAttributes = 0;
  uint32_t externalAttributes = 0;
  uint32_t localHeaderOffset = 0;
};
static_assert(sizeof(CentralEntry) == 46);

struct EndRecord {
  uint32_t signature = kEndSignature;
  uint16_t disk = 0;
  uint16_t directoryDisk = 0;
  uint16_t entriesOnDisk = 0;
  uint16_t entries = 0;
  uint32_t directorySize = 0;
  uint32_t directoryOffset = 0;
  uint16_t commentLength = 0;
};
static_assert(sizeof(EndRecord) == 22);

/// Follows the data of a member whose local header leaves the CRC and the sizes to it.
struct SizesRecord {
  uint32_t signature = kSizesSignature;
  uint32_t crc = 0;
  uint32_t compressedSize = 0;
  uint32_t size = 0;
};
static_assert(sizeof(SizesRecord) == 16);
#pragma pack(pop)

template <typename Record>
void Append(std::string& out, const Record& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof record);
}

std::string Deflate(std::string content) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kRawDeflateWindowBits, 8,
               Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(content.data());
  stream.avail_in = content.size();
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = out.size();
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

MemberFields Describe(const RawZipMember& member, const std::string& data) {
  const auto size = static_cast<uint32_t>(member.content.size());
  const auto ownCrc = crc32(0, reinterpret_cast<const Bytef*>(member.content.data()), size);
  const uint16_t flags =
      (member.utf8 ? kUtf8NameFlag : 0) | (member.sizesFollow ? kSizesFollowFlag : 0);
  return {.versionNeeded = member.method == ZipMethod::Stored ? kVersion : kDeflateVersion,
          .flags = flags,
          .method = static_cast<uint16_t>(member.method),
          .crc = member.crc.value_or(static_cast<uint32_t>(ownCrc)),
          .compressedSize = static_cast<uint32_t>(data.size()),
          .size = size,
          .nameLength = static_cast<uint16_t>(member.name.size()),
          .extraLength = static_cast<uint16_t>(member.extra.size())};
}

}  // namespace

std::string WriteRawZip(const std::vector<RawZipMember>& members) {
  std::string zip;
  std::string directory;
  for (const RawZipMember& member : members) {
    const std::string data =
        member.method == ZipMethod::Deflated ? Deflate(member.content) : member.content;
    const MemberFields fields = Describe(member, data);
    const auto madeBy = static_cast<uint16_t>(static_cast<uint16_t>(member.madeBy) << 8 | kVersion);
    Append(directory, CentralEntry{.versionMadeBy = madeBy,
                                   .fields = fields,
                                   .externalAttributes = member.externalAttributes,
                                   .localHeaderOffset = static_cast<uint32_t>(zip.size())});
    directory += member.name + member.extra;
    MemberFields local = fields;
    if (member.sizesFollow) local.crc = local.compressedSize = local.size = 0;
    Append(zip, LocalHeader{.fields = local});
    zip += member.name + member.extra + data;
    if (member.sizesFollow) {
      Append(zip,
             SizesRecord{
                 .crc = fields.crc, .compressedSize = fields.compressedSize, .size = fields.size});
    }
  }
  const auto count = static_cast<uint16_t>(members.size());
  const EndRecord end{.entriesOnDisk = count,
                      .entries = count,
                      .directorySize = static_cast<uint32_t>(directory.size()),
                      .directoryOffset = static_cast<uint32_t>(zip.size())};
  zip += directory;
  Append(zip, end);
  return zip;
}

}  // namespace vqsm::test
