/// Names in the host's narrow code page. No state is kept.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace xio {

std::string Narrow(std::wstring_view text, UINT codePage);
/// A byte that does not belong to the code page becomes one replacement character, so the text
/// never has more units than bytes.
std::wstring Widen(std::string_view bytes, UINT codePage);
/// libarchive gives a name of unstated encoding with one character for each byte.
std::wstring DecodeIfUtf8(std::wstring_view name);
/// Cuts a name to `size` bytes with its terminator, between two characters of UTF-8.
std::string Fit(std::string name, size_t size, UINT codePage);
/// A path as its user knows it: without the long-path prefix.
std::string WithoutLongPathPrefix(std::string path);
/// What the content of a gzip file is called when the file does not say: "a.gz" holds "a".
std::string UnpackedName(std::string_view fullName);

}  // namespace xio
