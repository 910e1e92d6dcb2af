/// Texts in fields of a fixed size. No state is kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>

namespace vqsm {

namespace internal {
template <typename Char>
void CopyTruncated(std::span<Char> field, std::basic_string_view<Char> text) {
  if (field.empty()) return;
  const size_t length = std::min(text.size(), field.size() - 1);
  if (length != 0) std::char_traits<Char>::move(field.data(), text.data(), length);
  field[length] = Char{};
}
}  // namespace internal

/// Copies as much of `text` as fits beside a terminator. Pass `std::span(field).first(n)` for a
/// limit below the field's size.
inline void CopyTruncated(std::span<char> field, std::string_view text) {
  internal::CopyTruncated(field, text);
}
inline void CopyTruncated(std::span<wchar_t> field, std::wstring_view text) {
  internal::CopyTruncated(field, text);
}

/// At most `maxBytes` of a UTF-8 text, cut between two characters so that it stays valid.
inline std::string_view WholeUtf8Prefix(std::string_view text, size_t maxBytes) {
  const auto isContinuation = [](char byte) { return (byte & 0xC0) == 0x80; };
  if (text.size() <= maxBytes) return text;
  while (maxBytes > 0 && isContinuation(text[maxBytes])) --maxBytes;
  return text.substr(0, maxBytes);
}

/// The text in at most `capacity` characters, which need not hold a terminator; empty for null.
template <typename Char>
std::basic_string_view<Char> BoundedText(const Char* text, size_t capacity) {
  size_t length = 0;
  while (text && length < capacity && text[length] != Char{}) ++length;
  return {text, length};
}

/// The text of a field that another binary filled and may not have terminated.
template <typename Char, size_t kSize>
std::basic_string_view<Char> FieldText(const Char (&field)[kSize]) {
  return BoundedText(field, kSize);
}

/// The text behind a pointer that may be null.
template <typename Char>
std::basic_string_view<Char> TextOrEmpty(const Char* text) {
  return text ? std::basic_string_view<Char>(text) : std::basic_string_view<Char>();
}

}  // namespace vqsm
