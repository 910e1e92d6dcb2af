/// SHA-1, SHA-256 and MD5, and the record in which a file's digests travel. An object belongs to
/// one thread at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "host/util/program_heap.h"
#include "host/util/scope_exit.h"

namespace vqsm {

template <size_t kLength>
struct Digest {
  std::array<uint8_t, kLength> bytes{};
  bool valid = false;

  /// Takes only a digest of the right length.
  bool Assign(std::span<const uint8_t> digest) {
    if (digest.size() != kLength) return false;
    std::ranges::copy(digest, bytes.begin());
    valid = true;
    return true;
  }
  bool IsZero() const { return bytes == decltype(bytes){}; }
  bool operator==(const Digest&) const = default;
};

using Md5Digest = Digest<16>;
using Sha1Digest = Digest<20>;
using Sha256Digest = Digest<32>;

/// How the last computation of a file's digests ended.
enum class HashStatus : uint32_t { NotComputed = 0, Computed = 1, Unreadable = 2, TooLarge = 3 };

struct HiveFileHashes {
  HashStatus status = HashStatus::NotComputed;
  Sha256Digest sha256;
  Sha1Digest sha1;
};

enum class HashId : uint32_t { Sha1 = 0, Md5 = 1, Sha256 = 2 };

struct HashAlgorithm {
  uint32_t size = 0;  ///< Of this descriptor.
  uint32_t digestLength = 0;
  void* (*create)(void* (*allocate)(size_t)) = nullptr;
  bool (*update)(void* context, const void* data, size_t length) = nullptr;
  bool (*final)(void* context, uint8_t* digest) = nullptr;
};

/// Fills the descriptor of an algorithm; false for an unknown id.
extern bool (*GetHashAlgorithm)(HashId id, HashAlgorithm* algorithm);

/// One running digest. Without an algorithm or memory it takes no part: `Finish` answers false.
class CHashContext : Pinned {
 public:
  explicit CHashContext(HashId id);

  void Update(std::span<const std::byte> data);

  template <size_t kLength>
  bool Finish(Digest<kLength>& digest) {
    digest.valid = FinishInto(digest.bytes);
    return digest.valid;
  }

 private:
  bool FinishInto(std::span<uint8_t> digest);

  HashAlgorithm algorithm_;
  HeapBlock context_;
};

/// Two lowercase hexadecimal digits for each byte.
std::string FormatHex(std::span<const uint8_t> bytes);
std::wstring Sha1ToHexW(const Sha1Digest& digest);
std::wstring FormatSha256Hex(const Sha256Digest& digest);

}  // namespace vqsm
