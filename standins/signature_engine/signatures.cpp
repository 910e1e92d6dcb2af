/*
 * Builds a set of byte patterns from text and searches data with it. Parse hands the lines to
 * AddLine, which decodes a pattern and files it under its first byte. The flag kept beside that
 * list lets Find pass over a byte that starts no pattern without looking at the list.
 */
#include "signature_engine/signatures.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>

namespace signature_engine {
namespace {

/// Empty when the text is anything but pairs of hexadecimal digits.
std::string FromHex(std::string_view hex) {
  constexpr int kBase = 16;
  std::string bytes;
  for (; hex.size() >= 2; hex.remove_prefix(2)) {
    uint8_t byte = 0;
    // For "4g" the conversion stops after the 4 without an error, so the end pointer, not the
    // error code, shows the faulty pair.
    if (std::from_chars(hex.data(), hex.data() + 2, byte, kBase).ptr != hex.data() + 2) return {};
    bytes += static_cast<char>(byte);
  }
  return hex.empty() ? bytes : std::string();
}

}  // namespace

std::optional<SignatureSet> SignatureSet::Parse(const std::string& text) {
  SignatureSet set;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!set.AddLine(line)) return std::nullopt;
  }
  if (set.longestSize_ == 0) return std::nullopt;
  return set;
}

bool SignatureSet::AddLine(const std::string& line) {
  std::string name;
  std::string hex;
  std::string surplus;
  std::istringstream(line) >> name >> hex >> surplus;
  if (name.empty() || name.starts_with('#')) return true;

  const std::string bytes = FromHex(hex);
  if (bytes.empty() || !surplus.empty()) return false;
  const auto firstByte = static_cast<uint8_t>(bytes.front());
  byFirstByte_[firstByte].push_back({name, bytes});
  isFirstByte_[firstByte] = true;
  longestSize_ = std::max(longestSize_, bytes.size());
  return true;
}

std::optional<Match> SignatureSet::Find(std::string_view data) const {
  for (size_t offset = 0; offset < data.size(); ++offset) {
    const auto byte = static_cast<uint8_t>(data[offset]);
    if (!isFirstByte_[byte]) continue;
    for (const Signature& signature : byFirstByte_[byte]) {
      // Of patterns that match at the same offset, the one added first wins, even if a later one
      // is longer.
      if (data.substr(offset).starts_with(signature.bytes)) return Match{offset, &signature};
    }
  }
  return std::nullopt;
}

}  // namespace signature_engine
