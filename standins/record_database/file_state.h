/// How the database names a file, and how it tells that the file has changed. No state is kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hive {

/// Differs after a file was written to or replaced. Stored as it is.
struct FileState {
  uint64_t size = 0;
  uint64_t writeTime = 0;
  uint64_t changeTime = 0;  ///< Also moves when the write time is set back.
  uint64_t volume = 0;
  uint64_t index = 0;

  bool operator==(const FileState&) const = default;
};

/// None for a file that is missing or cannot be looked at.
std::optional<FileState> ReadFileState(const std::wstring& path);

/// The path without the long-path prefix.
std::wstring PlainPath(std::wstring_view path);
/// The same for all spellings of a path that differ only in prefix and case.
std::wstring PathKey(std::wstring_view path);

}  // namespace hive
