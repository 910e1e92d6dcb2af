#include "memscan/rc4.h"

#include <numeric>
#include <utility>

namespace vqsm {

void Rc4State::SetKey(const Rc4Key& key) {
  std::iota(permutation_.begin(), permutation_.end(), uint8_t{0});
  uint8_t j = 0;
  for (size_t i = 0; i < permutation_.size(); ++i) {
    j += permutation_[i] + key[i % key.size()];
    std::swap(permutation_[i], permutation_[j]);
  }
  i_ = 0;
  j_ = 0;
}

void Rc4State::Apply(std::span<std::byte> data) {
  for (std::byte& byte : data) {
    j_ += permutation_[++i_];
    std::swap(permutation_[i_], permutation_[j_]);
    byte ^= std::byte{permutation_[static_cast<uint8_t>(permutation_[i_] + permutation_[j_])]};
  }
}

}  // namespace vqsm
