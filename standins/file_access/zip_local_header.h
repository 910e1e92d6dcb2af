/// The local header that stands before each member's data in a zip, found back from where the data
/// begins: libarchive tells that place, but not all that the header says. No state is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "file_access/file.h"

namespace xio {

#pragma pack(push, 1)
struct ZipLocalFields {
  uint32_t signature;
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
static_assert(sizeof(ZipLocalFields) == 30);

inline constexpr uint16_t kZipEncryptedFlag = 1 << 0;
/// The CRC and the sizes are in a record after the data, and the header's are 0.
inline constexpr uint16_t kZipSizesFollowFlag = 1 << 3;
inline constexpr uint16_t kZipStrongEncryptionFlag = 1 << 6;
inline constexpr uint16_t kZipUtf8NameFlag = 1 << 11;

struct ZipLocalHeader {
  ZipLocalFields fields;
  std::string name;
  std::string extra;
};

/// The nearest header before `dataOffset` whose name and extra field reach it exactly.
std::optional<ZipLocalHeader> FindZipLocalHeader(File& file, uint64_t dataOffset);
/// The same, but none when a second one, farther back, reaches it too: the name or the extra field
/// of one then holds the other, and which one is the member's cannot be told.
std::optional<ZipLocalHeader> FindSoleZipLocalHeader(File& file, uint64_t dataOffset);

struct ZipLocalHeaderAndData {
  ZipLocalHeader header;
  uint64_t dataOffset = 0;
};

/// The farthest header within reach before `dataEnd` whose data, as long as its header says, ends
/// there. Data holds bytes of any kind, and those of a member may look like a header.
std::optional<ZipLocalHeaderAndData> FindZipLocalHeaderByDataEnd(File& file, uint64_t dataEnd,
                                                                 uint64_t longestData);

}  // namespace xio
