/*
 * Prints UTF-8 text to the console or to a redirected stream, and keeps one progress line at the
 * bottom. Whole lines first remove the progress line, then go out through the same `Write` as
 * plain text. The length of the progress text is shared state without a lock.
 */
#include "console.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

namespace vqscan {
namespace {

// In bytes; 0 when no progress line is shown.
size_t g_progressLength = 0;

// `GetConsoleMode` fails for a file or a pipe.
bool IsTerminal(HANDLE stream) {
  DWORD mode = 0;
  return GetConsoleMode(stream, &mode) != FALSE;
}

void Write(DWORD standardHandle, std::string_view text) {
  HANDLE stream = GetStdHandle(standardHandle);
  DWORD written = 0;
  if (IsTerminal(stream)) {
    const std::wstring wide = FromUtf8(text);
    WriteConsoleW(stream, wide.data(), wide.size(), &written, nullptr);
  } else {
    WriteFile(stream, text.data(), text.size(), &written, nullptr);
  }
}

void WriteLine(DWORD standardHandle, std::string_view line) {
  std::wstring wide = FromUtf8(line);
  // Runs before the line break is added, which would otherwise become a question mark too.
  std::ranges::replace_if(wide, [](wchar_t character) { return std::iswcntrl(character); }, L'?');
  ShowProgress({});
  Write(standardHandle, ToUtf8(wide) + '\n');
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  // A surrogate pair takes 4 bytes for its two units, so 3 for each unit is enough.
  constexpr size_t kMostBytesPerUnit = 3;
  std::string result(text.size() * kMostBytesPerUnit, '\0');
  result.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), text.size(), result.data(),
                                    result.size(), nullptr, nullptr));
  return result;
}

std::wstring FromUtf8(std::string_view text) {
  std::wstring result(text.size(), L'\0');
  result.resize(
      MultiByteToWideChar(CP_UTF8, 0, text.data(), text.size(), result.data(), result.size()));
  return result;
}

void PrintText(std::string_view text) { Write(STD_OUTPUT_HANDLE, text); }

void PrintLine(std::string_view line) { WriteLine(STD_OUTPUT_HANDLE, line); }

void PrintError(std::string_view line) {
  WriteLine(STD_ERROR_HANDLE, "vqscan: " + std::string(line));
}

void ShowProgress(std::string_view text) {
  static const bool onTerminal = IsTerminal(GetStdHandle(STD_OUTPUT_HANDLE));
  if (!onTerminal || (text.empty() && g_progressLength == 0)) return;
  std::string line(text);
  // Spaces cover the rest of a longer old text: 12 ASCII characters after 20 get 8 spaces.
  line.resize(std::max(text.size(), g_progressLength), ' ');
  PrintText('\r' + line + (text.empty() ? "\r" : ""));
  g_progressLength = text.size();
}

}  // namespace vqscan
