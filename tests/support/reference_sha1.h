/// SHA-1 by the system's own library, for expected values that do not come from the code under
/// test.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vqsm::test {

/// 40 lowercase hexadecimal digits.
inline std::string Sha1Of(std::string bytes) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  uint8_t digest[20] = {};
  const bool failed =
      BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0 ||
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) != 0 ||
      BCryptHashData(hash, reinterpret_cast<PUCHAR>(bytes.data()), bytes.size(), 0) != 0 ||
      BCryptFinishHash(hash, digest, sizeof(digest), 0) != 0;
  BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (failed) throw std::runtime_error("the system's SHA-1 failed");

  std::string text;
  for (const uint8_t byte : digest)
    text += {"0123456789abcdef"[byte / 16], "0123456789abcdef"[byte % 16]};
  return text;
}

}  // namespace vqsm::test
