/// Extensions, blank-separated extension lists and wildcards. Nothing here keeps state.
#pragma once

#include <string_view>

namespace vqsm {

/// The text after the last dot of the last component; "." for a name without one.
std::wstring_view FindExtensionW(std::wstring_view name);

/// True when a pattern of the list ('?' and '*' allowed) matches the whole extension.
bool MatchExtensionListA(std::string_view extension, std::string_view list);
bool MatchExtensionListW(std::wstring_view extension, std::wstring_view list);

/// False when the name's extension is on the list.
bool PassesExtensionSkipListA(std::string_view name, std::string_view list);
bool PassesExtensionSkipListW(std::wstring_view name, std::wstring_view list);

/// True when an on-demand task scans a file of this name.
bool PassesExtensionFilter(std::wstring_view name, std::wstring_view includeList,
                           bool useExcludeList, std::wstring_view excludeList, bool allFiles);

enum class WildcardResult {
  Matched = 1,
  TextLeftOver = 2,
  TextEnded = 3,
  ClassMismatch = 4,
  LiteralMismatch = 5,
  BadPattern = 6,
};

/// Case-sensitive. Knows '*', '?', "[a-z]", "[!a-z]" and the escape '\'.
WildcardResult MatchWildcardW(std::wstring_view pattern, std::wstring_view text);

}  // namespace vqsm
