/*
 * Wraps the text functions of Windows and the C library for strings and views. The public
 * functions mostly choose a code page, flags or a character type and leave the work to the helpers
 * at the top. Conversions into strings and formatting make two passes, one to measure and one to
 * fill. The locale comparisons first try a cheap test on ASCII and ask the system only if that
 * settles nothing, while the ordinal comparison and its hash form a separate pair for use in
 * hashed containers.
 */
#include "host/util/text.h"

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <optional>

#include "host/util/bounded_text.h"
#include "host/util/native_api.h"

namespace vqsm {
namespace {

// The system calls take lengths as `int`, where -1 would mean a terminated text.
int Length(const auto& text) { return static_cast<int>(text.size()); }

/// None for an empty text and on failure.
std::optional<std::string> Narrow(std::wstring_view text, UINT codePage, DWORD flags = 0,
                                  BOOL* usedDefaultChar = nullptr) {
  if (text.empty()) return std::nullopt;
  std::string result;
  const auto convert = [&] {
    return WideCharToMultiByte(codePage, flags, text.data(), Length(text), result.data(),
                               Length(result), nullptr, usedDefaultChar);
  };
  result.resize(convert());  // Without room the call only measures.
  if (result.empty() || convert() == 0) return std::nullopt;
  return result;
}

/// Empty on failure.
std::wstring Widen(std::string_view text, UINT codePage, DWORD flags = 0) {
  if (text.empty()) return {};
  std::wstring result;
  const auto convert = [&] {
    return MultiByteToWideChar(codePage, flags, text.data(), Length(text), result.data(),
                               Length(result));
  };
  result.resize(convert());
  // The second call fills the string. If it fails it gives 0, which shrinks the result back to
  // empty.
  if (!result.empty()) result.resize(convert());
  return result;
}

template <typename From, typename To, typename Convert>
DWORD ConvertIntoBuffer(const From* text, std::span<To> buffer, const Convert& convert) {
  if (buffer.empty()) return ERROR_INSUFFICIENT_BUFFER;
  // Terminated up front, so a null text yields an empty string and success.
  buffer.front() = To{};
  if (!text || convert() != 0) return ERROR_SUCCESS;
  // A conversion that runs out of room leaves what fitted, without a terminator.
  buffer.back() = To{};
  return GetLastError();
}

/// True when the texts part at two plain letters or digits, which no locale takes for the same.
/// That settles most comparisons at a fraction of the cost of asking the locale.
template <typename Char>
bool DifferPlainly(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  const auto upper = [](Char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  const auto isPlain = [](int c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  const auto [inA, inB] = std::ranges::mismatch(a, b, {}, upper, upper);
  // In a narrow text, a letter after a byte beyond ASCII may be the second half of a character.
  return inA != a.end() && inB != b.end() && isPlain(upper(*inA)) && isPlain(upper(*inB)) &&
         std::all_of(a.begin(), inA, [](Char c) { return __isascii(c); });
}

bool MapCase(std::wstring_view text, std::wstring& out, decltype(CharUpperBuffW)* map) {
  std::wstring mapped(text);  // `text` may be a view of `out`.
  out.clear();
  // The system returns how many characters it processed; fewer than given counts as failure and
  // leaves `out` empty.
  if (!mapped.empty() && map(mapped.data(), mapped.size()) < mapped.size()) return false;
  out = std::move(mapped);
  return true;
}

template <typename Char>
size_t Split(std::basic_string_view<Char> text, std::basic_string_view<Char> delimiter,
             std::vector<std::basic_string<Char>>& out, bool keepEmpty) {
  if (delimiter.empty()) return 0;
  const auto append = [&](std::basic_string_view<Char> piece) {
    if (keepEmpty || !piece.empty()) out.emplace_back(piece);
  };
  size_t count = 0;
  // Each round cuts off the front of the view. For "a,,b" and "," it appends "a", then an empty
  // piece if wanted, and counts 2.
  for (size_t end = text.find(delimiter); end != text.npos; end = text.find(delimiter)) {
    append(text.substr(0, end));
    text.remove_prefix(end + delimiter.size());
    ++count;
  }
  // The rest after the last delimiter, which is empty when the text ends with one.
  if (count != 0) append(text);
  return count;
}

template <typename Char>
std::basic_string<Char> Format(int (*measure)(const Char*, va_list),
                               int (*print)(Char*, size_t, const Char*, va_list),
                               const Char* format, va_list arguments) {
  va_list measured;
  // Measuring uses up an argument list, so it works on a copy and leaves `arguments` for the
  // printing.
  va_copy(measured, arguments);
  const int length = measure(format, measured);
  va_end(measured);
  // Covers both an empty result and the -1 of a format that cannot be measured.
  if (length <= 0) return {};
  std::basic_string<Char> text(length, Char{});
  // The size leaves out the terminator: the C library then writes exactly `length` characters, and
  // the string supplies its own terminator.
  print(text.data(), text.size(), format, arguments);
  return text;
}

}  // namespace

bool WideToAnsiNoBestFit(std::wstring_view text, std::string& out, bool allowDefaultChar) {
  out.clear();
  BOOL usedDefaultChar = FALSE;
  // Without best fit, a character that has no exact counterpart becomes the default character and
  // sets the flag, instead of silently turning into a similar one.
  auto narrow = Narrow(text, CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, &usedDefaultChar);
  if (!narrow) return text.empty();
  if (usedDefaultChar && !allowDefaultChar) return false;
  out = std::move(*narrow);
  return true;
}

bool WideToUtf8(std::wstring_view text, std::string& out) {
  auto narrow = Narrow(text, CP_UTF8);
  if (!narrow) return text.empty();
  out = std::move(*narrow);
  return true;
}

bool Utf8ToWide(std::string_view text, std::wstring& out) {
  out = Widen(text, CP_UTF8, MB_ERR_INVALID_CHARS);
  // An empty result means failure only if there was something to convert.
  return text.empty() || !out.empty();
}

std::string WideCStrToUtf8(const wchar_t* text) { return WideStringToUtf8(TextOrEmpty(text)); }

std::string WideStringToUtf8(std::wstring_view text) { return Narrow(text, CP_UTF8).value_or(""); }

std::wstring AnsiToWide(std::string_view text) { return Widen(text, CP_ACP); }

void AssignWideFromAnsi(std::wstring& out, std::string_view text) {
  // A text that is not empty but cannot be converted does clear `out`.
  if (!text.empty()) out = AnsiToWide(text);
}

std::string WideToAnsi(std::wstring_view text) { return Narrow(text, CP_ACP).value_or(""); }

DWORD WideToAnsiBuffer(const wchar_t* text, std::span<char> buffer) {
  return ConvertIntoBuffer(text, buffer, [&] {
    // With -1 the system converts up to and including the terminator, so `text` must have one.
    return WideCharToMultiByte(CP_ACP, 0, text, -1, buffer.data(), Length(buffer), nullptr,
                               nullptr);
  });
}

DWORD AnsiToWideBuffer(std::span<wchar_t> buffer, const char* text) {
  return ConvertIntoBuffer(text, buffer, [&] {
    return MultiByteToWideChar(CP_ACP, 0, text, -1, buffer.data(), Length(buffer));
  });
}

bool UpperCaseWide(std::wstring_view text, std::wstring& out) {
  return MapCase(text, out, CharUpperBuffW);
}

bool LowerCaseWide(std::wstring_view text, std::wstring& out) {
  return MapCase(text, out, CharLowerBuffW);
}

bool StringsDifferNoCaseA(std::string_view a, std::string_view b) {
  // Texts of different length count as different without asking the locale.
  if (a.size() != b.size() || DifferPlainly(a, b)) return true;
  return a != b && CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a.data(), Length(a),
                                  b.data(), Length(b)) != CSTR_EQUAL;
}

bool StringsDifferNoCaseW(std::wstring_view a, std::wstring_view b, size_t count) {
  // `substr` cuts to what is there, so a text shorter than `count` is compared whole.
  a = a.substr(0, count);
  b = b.substr(0, count);
  if (DifferPlainly(a, b)) return true;
  return a != b && CompareStringW(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, a.data(), Length(a),
                                  b.data(), Length(b)) != CSTR_EQUAL;
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
  // The length is checked first, as the cut in the comparison would not reveal a text shorter than
  // the prefix.
  return text.size() >= prefix.size() && !StringsDifferNoCaseW(text, prefix, prefix.size());
}

bool OrdinalNoCaseEqual::operator()(std::wstring_view a, std::wstring_view b) const {
  // A failed call gives 0, which reads as not equal.
  return CompareStringOrdinal(a.data(), Length(a), b.data(), Length(b), /*bIgnoreCase=*/TRUE) ==
         CSTR_EQUAL;
}

size_t OrdinalNoCaseHash::operator()(std::wstring_view text) const {
  // The comparison upper-cases each unit by itself, by the same table.
  const UpcaseFunction upcase = GetSystemUpcase();
  if (!upcase) return text.size();  // Then only texts of one length can be alike.
  std::wstring folded(text);
  for (wchar_t& unit : folded) unit = upcase(unit);
  return std::hash<std::wstring>{}(folded);
}

void CopyWideBounded(std::span<wchar_t> buffer, const wchar_t* text) {
  // The strict comparison keeps room for the terminator: a buffer of 4 takes at most 3 characters.
  if (text && std::wcslen(text) < buffer.size()) CopyTruncated(buffer, text);
}

void AppendAnsiBounded255(char (&buffer)[255], std::string_view text) {
  // The room starts at the present end of the text and includes the terminator's place. After 250
  // characters it is 5, so 4 more can be added.
  const std::span<char> room = std::span(buffer).subspan(FieldText(buffer).size());
  if (text.size() < room.size()) CopyTruncated(room, text);
}

std::string FormatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = Format(_vscprintf, _vsnprintf, format, arguments);
  va_end(arguments);
  return text;
}

std::wstring FormatWideString(const wchar_t* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::wstring text = Format(_vscwprintf, _vsnwprintf, format, arguments);
  va_end(arguments);
  return text;
}

std::string FormatHex32(uint32_t value) { return FormatString("0x%x", value); }

std::string FormatDecimal(int32_t value) { return std::to_string(value); }

size_t SplitWideString(std::wstring_view text, std::wstring_view delimiter,
                       std::vector<std::wstring>& out, bool keepEmpty) {
  return Split(text, delimiter, out, keepEmpty);
}

size_t SplitString(std::string_view text, std::string_view delimiter,
                   std::vector<std::string>& out) {
  // Empty pieces are dropped but their delimiters still count: "a;;b" split at ";" appends two
  // pieces and returns 2, so the result is not the number of pieces.
  return Split(text, delimiter, out, false);
}

}  // namespace vqsm
