/*
 * Converts names between UTF-16 and a narrow code page, and trims names and paths. Each conversion
 * makes room for the longest result, then shrinks to what was written; a failed call writes
 * nothing, which leaves an empty string.
 */
#include "file_access/names.h"

#include <algorithm>
#include <climits>

namespace xio {

std::string Narrow(std::wstring_view text, UINT codePage) {
  constexpr size_t kMostBytesPerUnit = 4;
  std::string narrow(text.size() * kMostBytesPerUnit, '\0');
  narrow.resize(WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()),
                                    narrow.data(), static_cast<int>(narrow.size()), nullptr,
                                    nullptr));
  return narrow;
}

std::wstring Widen(std::string_view bytes, UINT codePage) {
  const int size = static_cast<int>(bytes.size());
  std::wstring text(bytes.size(), L'\0');
  text.resize(MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), size));
  return text;
}

std::wstring DecodeIfUtf8(std::wstring_view name) {
  std::wstring decoded(name);
  if (std::ranges::any_of(name, [](wchar_t unit) { return unit > UCHAR_MAX; })) return decoded;
  const std::string bytes(name.begin(), name.end());
  const int size = static_cast<int>(bytes.size());
  // The units C3 A9 become one character; a lone E9 is not valid UTF-8, so the call returns 0 and
  // the name is kept unchanged.
  decoded.resize(
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), size, decoded.data(), size));
  return decoded.empty() ? std::wstring(name) : decoded;
}

std::string Fit(std::string name, size_t size, UINT codePage) {
  constexpr unsigned kTagMask = 0xC0;
  constexpr unsigned kContinuationTag = 0x80;
  if (name.size() < size) return name;
  size_t length = size - 1;
  // `name[length]` is the first byte cut off; if it continues a character, the cut would split it.
  // With bytes 61 C3 A9 and size 3, length goes from 2 to 1, leaving 61.
  while (codePage == CP_UTF8 && length > 0 && (name[length] & kTagMask) == kContinuationTag) {
    --length;
  }
  name.resize(length);
  return name;
}

std::string WithoutLongPathPrefix(std::string path) {
  constexpr std::string_view kPrefix = R"(\\?\)";
  constexpr std::string_view kUncPrefix = R"(\\?\UNC)";
  if (path.starts_with(kUncPrefix)) return path.replace(0, kUncPrefix.size(), "\\");
  // In `\\?\C:\a` the colon is at index 5, just after the drive letter. A path without a drive,
  // such as a volume name, keeps its prefix.
  const bool namesDrive = path.find(':') == kPrefix.size() + 1;
  if (path.starts_with(kPrefix) && namesDrive) path.erase(0, kPrefix.size());
  return path;
}

std::string UnpackedName(std::string_view fullName) {
  const std::string_view name = fullName.substr(fullName.find_last_of("\\/") + 1);
  const size_t dot = name.rfind('.');
  // A leading dot starts no extension: ".gz" stays whole, while "a.tar.gz" gives "a.tar".
  return std::string(dot == 0 ? name : name.substr(0, dot));
}

}  // namespace xio
