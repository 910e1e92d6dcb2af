/// The RC4 stream cipher, which keeps the trace logs from casual readers. Not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vqsm {

using Rc4Key = std::array<uint8_t, 16>;

class Rc4State {
 public:
  /// Starts the key stream from its beginning.
  void SetKey(const Rc4Key& key);
  /// Enciphers, or deciphers, with the next bytes of the key stream.
  void Apply(std::span<std::byte> data);

 private:
  std::array<uint8_t, 256> permutation_{};
  uint8_t i_ = 0;
  uint8_t j_ = 0;
};

}  // namespace vqsm
