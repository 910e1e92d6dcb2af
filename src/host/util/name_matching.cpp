#include "host/util/name_matching.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace vqsm {
namespace {

bool SameCharacter(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

bool SameCharacter(wchar_t a, wchar_t b) {
  const wchar_t first[] = {a, L'\0'};
  const wchar_t second[] = {b, L'\0'};
  return a == b || lstrcmpiW(first, second) == 0;
}

template <typename Text>
bool MatchExtension(Text extension, Text pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '*') return true;
    if (pattern[i] == '?') continue;  // Also beyond the end of the extension.
    if (i >= extension.size() || !SameCharacter(pattern[i], extension[i])) return false;
  }
  return !pattern.empty() && extension.size() <= pattern.size();
}

template <typename Text>
bool MatchExtensionList(Text extension, Text list) {
  for (size_t start = 0; start < list.size();) {
    const size_t end = std::min(list.find(' ', start), list.size());
    if (MatchExtension(extension, list.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

/// The system drops such an ending when it opens the file, so the name hides its real extension.
template <typename Text>
bool EndsInBlankOrDot(Text name) {
  return name.ends_with(' ') || name.ends_with('.');
}

/// Unlike the wide form, it sees no extension in a name without a folder.
std::string_view FindExtensionA(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == name.npos || name.find('\\') > dot) return ".";
  return name.substr(dot + 1);
}

/// The first character, which leaves the text; the text must not be empty.
wchar_t Take(std::wstring_view& text) {
  const wchar_t first = text.front();
  text.remove_prefix(1);
  return first;
}

bool Skip(std::wstring_view& text, wchar_t expected) {
  if (!text.starts_with(expected)) return false;
  text.remove_prefix(1);
  return true;
}

/// One character of a pattern with its escape resolved; none when the pattern ends first.
std::optional<wchar_t> TakeLiteral(std::wstring_view& pattern) {
  Skip(pattern, L'\\');
  if (pattern.empty()) return std::nullopt;
  return Take(pattern);
}

WildcardResult SkipRestOfClass(std::wstring_view& pattern) {
  while (!Skip(pattern, L']')) {
    if (!TakeLiteral(pattern)) return WildcardResult::BadPattern;
  }
  return WildcardResult::Matched;
}

/// `pattern` starts behind the opening bracket.
WildcardResult MatchClass(std::wstring_view& pattern, wchar_t character) {
  const bool negated = Skip(pattern, L'!') || Skip(pattern, L'^');
  if (pattern.starts_with(L']')) return WildcardResult::BadPattern;
  while (!Skip(pattern, L']')) {
    const std::optional<wchar_t> first = TakeLiteral(pattern);
    std::optional<wchar_t> last = first;
    if (Skip(pattern, L'-')) last = pattern.starts_with(L']') ? std::nullopt : TakeLiteral(pattern);
    if (!first || !last) return WildcardResult::BadPattern;
    if (std::min(*first, *last) <= character && character <= std::max(*first, *last)) {
      return negated ? WildcardResult::ClassMismatch : SkipRestOfClass(pattern);
    }
  }
  return negated ? WildcardResult::Matched : WildcardResult::ClassMismatch;
}

/// Takes one item other than '*' off the pattern.
WildcardResult MatchItem(std::wstring_view& pattern, wchar_t character) {
  if (Skip(pattern, L'?')) return WildcardResult::Matched;
  if (Skip(pattern, L'[')) return MatchClass(pattern, character);
  const std::optional<wchar_t> literal = TakeLiteral(pattern);
  if (!literal) return WildcardResult::BadPattern;
  return *literal == character ? WildcardResult::Matched : WildcardResult::LiteralMismatch;
}

/// Consumes pattern and text up to the next '*'. None when that is reached with text remaining.
std::optional<WildcardResult> MatchUpToStar(std::wstring_view& pattern, std::wstring_view& text) {
  while (!pattern.empty()) {
    if (text.empty()) return pattern == L"*" ? WildcardResult::Matched : WildcardResult::TextEnded;
    if (pattern.starts_with(L'*')) return std::nullopt;
    const WildcardResult result = MatchItem(pattern, Take(text));
    if (result != WildcardResult::Matched) return result;
  }
  return text.empty() ? WildcardResult::Matched : WildcardResult::TextLeftOver;
}

/// Finds the first place in the text from which the pattern holds up to its next '*' (none) or to
/// its end. An earlier star never needs another try, which keeps the work quadratic at worst.
std::optional<WildcardResult> MatchWildcardAfterStarW(std::wstring_view& pattern,
                                                      std::wstring_view& text) {
  while (pattern.starts_with(L'*') || pattern.starts_with(L'?')) {
    if (Take(pattern) == L'*') continue;
    if (text.empty()) return WildcardResult::TextEnded;
    text.remove_prefix(1);
  }
  if (pattern.empty()) return WildcardResult::Matched;
  if (pattern == L"\\") return WildcardResult::BadPattern;

  const std::wstring_view afterStar = pattern;
  for (std::wstring_view start = text;; start.remove_prefix(1)) {
    pattern = afterStar;
    text = start;
    const std::optional<WildcardResult> result = MatchUpToStar(pattern, text);
    if (!result || result == WildcardResult::Matched || result == WildcardResult::TextEnded ||
        result == WildcardResult::BadPattern) {
      return result;
    }
  }
}

}  // namespace

std::wstring_view FindExtensionW(std::wstring_view name) {
  const size_t last = name.find_last_of(L".\\");
  if (last == name.npos || name[last] != L'.') return L".";
  if (last + 1 == name.size() && name.find(L'\\') == name.npos) return L".";
  return name.substr(last + 1);
}

bool MatchExtensionListA(std::string_view extension, std::string_view list) {
  return MatchExtensionList(extension, list);
}

bool MatchExtensionListW(std::wstring_view extension, std::wstring_view list) {
  return MatchExtensionList(extension, list);
}

bool PassesExtensionSkipListA(std::string_view name, std::string_view list) {
  return EndsInBlankOrDot(name) || !MatchExtensionListA(FindExtensionA(name), list);
}

bool PassesExtensionSkipListW(std::wstring_view name, std::wstring_view list) {
  return EndsInBlankOrDot(name) || !MatchExtensionListW(FindExtensionW(name), list);
}

bool PassesExtensionFilter(std::wstring_view name, std::wstring_view includeList,
                           bool useExcludeList, std::wstring_view excludeList, bool allFiles) {
  if (EndsInBlankOrDot(name)) return true;
  const std::wstring_view extension = FindExtensionW(name);
  if (useExcludeList && MatchExtensionListW(extension, excludeList)) return false;
  return allFiles || MatchExtensionListW(extension, includeList);
}

WildcardResult MatchWildcardW(std::wstring_view pattern, std::wstring_view text) {
  std::optional<WildcardResult> result = MatchUpToStar(pattern, text);
  while (!result) result = MatchWildcardAfterStarW(pattern, text);
  return *result;
}

}  // namespace vqsm
