/// What vqscan prints: UTF-8 lines, and below them a progress line when the output is a terminal.
/// One thread at a time may print.
#pragma once

#include <string>
#include <string_view>

namespace vqscan {

std::string ToUtf8(std::wstring_view text);
std::wstring FromUtf8(std::string_view text);

/// To standard output, as it is.
void PrintText(std::string_view text);
/// To standard output. Control characters, which a file's name may hold, become question marks.
void PrintLine(std::string_view line);
/// Likewise to standard error, after the program's name.
void PrintError(std::string_view line);
/// Replaces the progress line; an empty text removes it.
void ShowProgress(std::string_view text);

}  // namespace vqscan
