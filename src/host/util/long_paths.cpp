#include "host/util/long_paths.h"

#include <algorithm>

#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr size_t kShortestLongPath = 256;
constexpr std::wstring_view kNetworkPathStart = LR"(\\)";
constexpr std::wstring_view kNativePathPrefix = LR"(\Device\)";
constexpr std::wstring_view kDeviceNames[] = {L"AUX",  L"PRN",  L"NUL",  L"CON",  L"COM1", L"COM2",
                                              L"COM3", L"COM4", L"LPT1", L"LPT2", L"LPT3", L"LPT4"};

/// Without the prefix, the system drops the dot that ends a folder's name and looks elsewhere.
bool PassesFolderEndingInDot(std::wstring_view path) {
  constexpr std::wstring_view kDotAtEnd = L".\\";
  for (size_t dot = path.find(kDotAtEnd); dot != path.npos; dot = path.find(kDotAtEnd, dot + 1)) {
    const std::wstring_view folder = path.substr(0, dot + 1);
    const std::wstring_view name = folder.substr(folder.find_last_of(L"\\/:") + 1);
    if (name != L"." && name != L"..") return true;
  }
  return false;
}

}  // namespace

bool IsSpecialFileName(std::wstring_view path) {
  if (path.ends_with(L' ') || path.ends_with(L'.')) return true;
  const size_t backslash = path.rfind(L'\\');
  if (backslash == path.npos || path.starts_with(kNetworkPathStart)) return false;
  const std::wstring_view name = path.substr(backslash + 1);
  return std::ranges::any_of(
      kDeviceNames, [&](std::wstring_view device) { return StartsWithNoCase(name, device); });
}

bool HasLongPathPrefix(std::wstring_view path) {
  return path.starts_with(kLongPathPrefix) || path.starts_with(kNativePathPrefix);
}

bool NeedsLongPathPrefix(std::wstring_view path) {
  return !HasLongPathPrefix(path) && (path.size() >= kShortestLongPath || IsSpecialFileName(path) ||
                                      PassesFolderEndingInDot(path));
}

std::wstring AddLongPathPrefix(std::wstring_view path) {
  if (path.starts_with(kNetworkPathStart))
    return std::wstring(kLongUncPrefix).append(path.substr(1));
  return std::wstring(kLongPathPrefix).append(path);
}

std::wstring_view WithoutPrefixOfDrive(std::wstring_view path) {
  if (!path.starts_with(kLongPathPrefix)) return path;
  const std::wstring_view rest = path.substr(kLongPathPrefix.size());
  return rest.find(L':') == 1 ? rest : path;
}

std::wstring ToFileSystemPath(std::wstring_view path) {
  return NeedsLongPathPrefix(path) ? AddLongPathPrefix(path) : std::wstring(path);
}

}  // namespace vqsm
