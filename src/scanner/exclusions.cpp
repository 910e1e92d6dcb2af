/*
 * Decides whether a path is excluded by comparing it with the list's entries: a wildcard entry
 * tests its pattern, any other its whole text, the last component or a prefix.
 */
#include "scanner/exclusions.h"

#include "host/util/name_matching.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool MatchesPattern(std::wstring_view path, std::wstring_view pattern) {
  std::wstring upperPath;
  // A path that cannot be put into upper case matches no pattern.
  return UpperCaseWide(path, upperPath) &&
         MatchWildcardW(pattern, upperPath) == WildcardResult::Matched;
}

}  // namespace

bool CExcludeObject::Matches(std::wstring_view path) const {
  // Without a backslash `rfind` gives `npos`, and adding 1 wraps to 0, so the whole path counts as
  // its last component.
  const std::wstring_view lastComponent = path.substr(path.rfind(L'\\') + 1);
  return EqualsNoCase(path, matchText) || StartsWithNoCase(path, prefixText) ||
         EqualsNoCase(lastComponent, matchText);
}

bool IsPathExcluded(std::wstring_view path, const ExclusionList& exclusions) {
  return exclusions.Find([&](const CExcludeObject& entry) {
    return entry.wildcard ? MatchesPattern(path, entry.matchText) : entry.Matches(path);
  }) != nullptr;
}

}  // namespace vqsm
