/// An engine's detection text marks the infection's own name by a 0x01 byte on either side. No
/// state is kept.
#pragma once

#include <string>
#include <string_view>

namespace vqsm {

inline constexpr char kNameSeparator = '\x01';

inline std::string MarkInfectionName(const std::string& name) {
  return kNameSeparator + name + kNameSeparator;
}

/// The text after the first separator, up to the next one or the end; all of it without any.
inline std::string_view SplitInfectionName(std::string_view text) {
  const size_t first = text.find(kNameSeparator);
  if (first == std::string_view::npos) return text;
  text.remove_prefix(first + 1);
  return text.substr(0, text.find(kNameSeparator));
}

/// The first of several infection names that are separated by commas.
inline std::string_view GetPrimaryInfectionName(std::string_view text) {
  const std::string_view names = SplitInfectionName(text);
  return names.substr(0, names.find(','));
}

}  // namespace vqsm
