/// Builds the quarantine blobs of a system-scan engine. It links nothing, so test DLLs may use it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vqsm/quarantine.h"

namespace vqsm::test {

struct BlobEntry {
  std::u16string name;
  std::string content;   ///< In the clear.
  bool isPlain = false;  ///< Stored without the key.
};

enum class BlobKey { Zero, Patterned };

/// The pattern does not repeat within the key, so a wrong period or a wrong start shows.
inline uint8_t BlobKeyByte(BlobKey key, size_t index) {
  index %= VQSM_QUARANTINE_KEY_SIZE;
  return key == BlobKey::Zero ? 0 : static_cast<uint8_t>(index * 7 + index / 256 + 1);
}

/// With `BlobKey::Zero` this is what the same blob becomes when it is stored without obfuscation.
inline std::string MakeQuarantineBlob(const std::vector<BlobEntry>& entries,
                                      BlobKey key = BlobKey::Patterned) {
  QuarantineBlobHeader header{0x49194919, 0x10001, entries.size(), 0xA1A2A3A4, {}, {0xB1, 0xB2}};
  for (size_t i = 0; i < sizeof header.key; ++i) header.key[i] = BlobKeyByte(key, i);
  std::string blob(reinterpret_cast<const char*>(&header), sizeof header);

  for (const BlobEntry& entry : entries) {
    const QuarantineBlobEntry record{
        entry.content.size(), entry.isPlain, 0xC1C2C3C4, entry.name.size(), {0xD1, 0xD2}};
    blob.append(reinterpret_cast<const char*>(&record), sizeof record);
    blob.append(reinterpret_cast<const char*>(entry.name.data()), 2 * entry.name.size());
    for (size_t i = 0; i < entry.content.size(); ++i) {
      blob += static_cast<char>(entry.content[i] ^ (entry.isPlain ? 0 : BlobKeyByte(key, i)));
    }
  }
  return blob;
}

}  // namespace vqsm::test
