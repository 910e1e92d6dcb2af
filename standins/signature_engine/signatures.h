/// The byte patterns that the engine looks for. A set never changes, so any thread may search it.
#pragma once

#include <array>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace signature_engine {

struct Signature {
  std::string name;
  std::string bytes;
};

struct Match {
  size_t offset;
  const Signature* signature;
};

class SignatureSet {
 public:
  /// Reads the format of signatures.txt. Nothing for a faulty line, or when there is no signature.
  static std::optional<SignatureSet> Parse(const std::string& text);

  /// The match that begins first.
  std::optional<Match> Find(std::string_view data) const;
  size_t LongestSize() const { return longestSize_; }

 private:
  bool AddLine(const std::string& line);

  std::array<std::vector<Signature>, UCHAR_MAX + 1> byFirstByte_;
  std::array<bool, UCHAR_MAX + 1> isFirstByte_{};
  size_t longestSize_ = 0;
};

}  // namespace signature_engine
