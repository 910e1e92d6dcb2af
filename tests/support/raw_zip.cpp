#include "support/raw_zip.h"

#include <zlib.h>

#include <cstdint>

namespace vqsm::test {
namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kVersion = 10;
constexpr uint16_t kUtf8NameFlag = 1 << 11;

#pragma pack(push, 1)
/// What the local header and the central directory both say of a member.
struct MemberFields {
  uint16_t versionNeeded = kVersion;
  uint16_t flags = 0;
  uint16_t method = 0;  ///< Stored.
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
#pragma pack(pop)

template <typename Record>
void Append(std::string& out, const Record& record) {
  out.append(reinterpret_cast<const char*>(&record), sizeof record);
}

MemberFields Describe(const RawZipMember& member) {
  const auto size = static_cast<uint32_t>(member.content.size());
  return {.flags = member.utf8 ? kUtf8NameFlag : uint16_t{0},
          .crc = static_cast<uint32_t>(
              crc32(0, reinterpret_cast<const Bytef*>(member.content.data()), size)),
          .compressedSize = size,
          .size = size,
          .nameLength = static_cast<uint16_t>(member.name.size())};
}

}  // namespace

std::string WriteRawZip(const std::vector<RawZipMember>& members) {
  std::string zip;
  std::string directory;
  for (const RawZipMember& member : members) {
    const MemberFields fields = Describe(member);
    Append(directory,
           CentralEntry{.fields = fields, .localHeaderOffset = static_cast<uint32_t>(zip.size())});
    directory += member.name;
    Append(zip, LocalHeader{.fields = fields});
    zip += member.name + member.content;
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
