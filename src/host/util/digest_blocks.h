/// The block functions of SHA-1, SHA-256 (FIPS 180) and MD5 (RFC 1321), for `digest.cpp`. They keep
/// no state of their own.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace vqsm {

inline constexpr size_t kDigestBlockSize = 64;
inline constexpr size_t kDigestBlockWords = kDigestBlockSize / sizeof(uint32_t);

struct Sha1Blocks {
  using State = std::array<uint32_t, 5>;
  static constexpr State kInitialState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                          0xC3D2E1F0};
  static constexpr std::endian kByteOrder = std::endian::big;
  static void Compress(State& state, const uint8_t* block);
};

struct Sha256Blocks {
  using State = std::array<uint32_t, 8>;
  static constexpr State kInitialState = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                          0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
  static constexpr std::endian kByteOrder = std::endian::big;
  static void Compress(State& state, const uint8_t* block);
};

struct Md5Blocks {
  using State = std::array<uint32_t, 4>;
  static constexpr State kInitialState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  static constexpr std::endian kByteOrder = std::endian::little;
  static void Compress(State& state, const uint8_t* block);
};

}  // namespace vqsm
