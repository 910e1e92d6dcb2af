/// Paths that an on-demand scan leaves alone. A list does not change while tasks read it, so any
/// thread may match against it.
#pragma once

#include <string>
#include <string_view>

#include "host/util/safe_list.h"

namespace vqsm {

struct CExcludeObject : CSafeListItem {
  /// The test of an entry that is no wildcard; case is ignored.
  bool Matches(std::wstring_view path) const;

  std::wstring label;
  /// A whole path or a last component; for a wildcard entry the pattern, in upper case.
  std::wstring matchText;
  std::wstring prefixText;  ///< The beginning of a path. An empty one matches every path.
  bool wildcard = false;
};

using ExclusionList = OwningList<CExcludeObject>;

bool IsPathExcluded(std::wstring_view path, const ExclusionList& exclusions);

}  // namespace vqsm
