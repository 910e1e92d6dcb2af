/// The local header that stands before each member's data in a zip, read where the member's record
/// in the central directory puts it. No state is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_access/file.h"

namespace xio {

#pragma pack(push, 1)
/// What a local header and a record of the central directory both say of a member.
struct ZipMemberFields {
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t size;
  uint16_t nameLength;
  uint16_t extraLength;  ///< The extra field follows the name.
};
#pragma pack(pop)
static_assert(sizeof(ZipMemberFields) == 26);

inline constexpr uint32_t kZipLocalHeaderSignature = 0x04034B50;
/// Of a local header without its name and extra field.
inline constexpr size_t kZipLocalHeaderSize =
    sizeof(kZipLocalHeaderSignature) + sizeof(ZipMemberFields);

inline constexpr uint16_t kZipEncryptedFlag = 1 << 0;
/// The CRC and the sizes are in a record after the data, and the local header may hold 0 for them.
inline constexpr uint16_t kZipSizesFollowFlag = 1 << 3;
/// The data is a patch to another file, which no reader here can apply.
inline constexpr uint16_t kZipPatchFlag = 1 << 5;
inline constexpr uint16_t kZipStrongEncryptionFlag = 1 << 6;
inline constexpr uint16_t kZipUtf8NameFlag = 1 << 11;

inline constexpr uint16_t kZipStored = 0;
inline constexpr uint16_t kZipDeflated = 8;

struct ZipLocalHeader {
  ZipMemberFields fields;  ///< After a signature.
  std::string name;
  std::string extra;
  uint64_t dataOffset = 0;  ///< Where the member's data begins, after the extra field.
};

/// The local header at `offset`, if a whole one stands there.
std::optional<ZipLocalHeader> ReadZipLocalHeader(File& file, uint64_t offset);

}  // namespace xio
