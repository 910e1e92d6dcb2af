/// Conversions, case mapping, comparison, formatting and splitting of texts. "ANSI" is the system's
/// code page. Nothing here keeps state.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vqsm {

/// Through the thread's code page. False, with `out` empty, when a character has no exact mapping
/// and the default character is not allowed.
bool WideToAnsiNoBestFit(std::wstring_view text, std::string& out, bool allowDefaultChar);
/// Leaves `out` as it was for an empty text and on failure.
bool WideToUtf8(std::wstring_view text, std::string& out);
/// False, with `out` empty, for invalid UTF-8.
bool Utf8ToWide(std::string_view text, std::wstring& out);
std::string WideCStrToUtf8(const wchar_t* text);
std::string WideStringToUtf8(std::wstring_view text);
std::wstring AnsiToWide(std::string_view text);
/// Leaves `out` as it was for an empty text.
void AssignWideFromAnsi(std::wstring& out, std::string_view text);
std::string WideToAnsi(std::wstring_view text);
/// These two give the system's error code, 0 on success, and always terminate the buffer.
DWORD WideToAnsiBuffer(const wchar_t* text, std::span<char> buffer);
DWORD AnsiToWideBuffer(std::span<wchar_t> buffer, const char* text);

bool UpperCaseWide(std::wstring_view text, std::wstring& out);
bool LowerCaseWide(std::wstring_view text, std::wstring& out);

// The comparisons ignore case, in the system's default locale.
bool StringsDifferNoCaseA(std::string_view a, std::string_view b);
/// Compares the first `count` characters, which both texts must have.
bool StringsDifferNoCaseW(std::wstring_view a, std::wstring_view b, size_t count);
bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix);

/// `CompareStringOrdinal` that ignores case, as the system compares the names of files.
struct OrdinalNoCaseEqual {
  bool operator()(std::wstring_view a, std::wstring_view b) const;
};
/// Alike for texts that `OrdinalNoCaseEqual` takes for the same, so that they can be grouped at one
/// look each.
struct OrdinalNoCaseHash {
  size_t operator()(std::wstring_view text) const;
};

/// Copies the whole text or, when it does not fit, nothing.
void CopyWideBounded(std::span<wchar_t> buffer, const wchar_t* text);
/// Appends the whole text or, when it does not fit, nothing.
void AppendAnsiBounded255(char (&buffer)[255], std::string_view text);

/// `printf` into a string, by the system's own C library ("%I64d", "%S", "%p").
[[gnu::format(ms_printf, 1, 2)]] std::string FormatString(const char* format, ...);
std::wstring FormatWideString(const wchar_t* format, ...);
/// "0x%x".
std::string FormatHex32(uint32_t value);
std::string FormatDecimal(int32_t value);

/// Appends the pieces between delimiters and gives the number of delimiters. A text without any
/// delimiter yields no piece.
size_t SplitWideString(std::wstring_view text, std::wstring_view delimiter,
                       std::vector<std::wstring>& out, bool keepEmpty);
size_t SplitString(std::string_view text, std::string_view delimiter,
                   std::vector<std::string>& out);

}  // namespace vqsm
