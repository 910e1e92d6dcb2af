// The parser of the text with which an engine asks for the end of the process.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "engines/engine_callback.h"

namespace vqsm {
namespace {

constexpr int kHexadecimal = 16;

void SkipBlanks(std::string_view& text) {
  text.remove_prefix(std::min(text.find_first_not_of(" \t\n\v\f\r"), text.size()));
}

bool TakeTokens(std::string_view& text, std::initializer_list<std::string_view> tokens) {
  for (const std::string_view token : tokens) {
    SkipBlanks(text);
    if (text.size() < token.size() || _strnicmp(text.data(), token.data(), token.size()) != 0) {
      return false;
    }
    text.remove_prefix(token.size());
  }
  return true;
}

/// Digits beyond the eighth shift the first ones out.
bool TakeHexNumber(std::string_view& text, uint32_t& value) {
  SkipBlanks(text);
  const size_t before = text.size();
  uint32_t digit = 0;
  while (!text.empty() &&
         std::from_chars(text.data(), text.data() + 1, digit, kHexadecimal).ec == std::errc()) {
    value = value * kHexadecimal + digit;
    text.remove_prefix(1);
  }
  return text.size() != before;
}

bool TakeEntry(std::string_view& text, KillEntry& entry) {
  return TakeTokens(text, {"/", "KillScanThread", ":", "id", "=", "0x"}) &&
         TakeHexNumber(text, entry.id) && TakeTokens(text, {",", "data", "=", "0x"}) &&
         TakeHexNumber(text, entry.data);
}

}  // namespace

std::vector<KillEntry> ParseKillMessage(std::string_view text) {
  std::vector<KillEntry> entries;
  for (KillEntry entry; TakeEntry(text, entry); entry = {}) entries.push_back(entry);
  return entries;
}

}  // namespace vqsm
