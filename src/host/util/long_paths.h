/// Paths that reach the file system intact only with the long-path prefix. No state is kept.
#pragma once

#include <string>
#include <string_view>

namespace vqsm {

inline constexpr std::wstring_view kLongPathPrefix = LR"(\\?\)";
/// Takes the place of the first backslash of a network path.
inline constexpr std::wstring_view kLongUncPrefix = LR"(\\?\UNC)";

/// True for a path that ends in a blank or a dot, or whose name begins like a device's.
bool IsSpecialFileName(std::wstring_view path);
bool HasLongPathPrefix(std::wstring_view path);
/// True for a path without the prefix that is long, is special, or leads through a folder whose
/// name ends in a dot.
bool NeedsLongPathPrefix(std::wstring_view path);
std::wstring AddLongPathPrefix(std::wstring_view path);
/// Takes the prefix off a path that goes on with a drive; any other path stays as it is.
std::wstring_view WithoutPrefixOfDrive(std::wstring_view path);

/// The path as the file system must get it: with the prefix when it needs one.
std::wstring ToFileSystemPath(std::wstring_view path);

}  // namespace vqsm
