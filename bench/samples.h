/// The files that are scanned. They are made at their first use, and used again if they are there.
#pragma once

#include <cstdint>
#include <filesystem>

namespace bench {

inline constexpr uint32_t kTreeFileSize = 16 * 1024;
inline constexpr uint32_t kFilesInFolder = 100;

/// A file or a tree.
struct Sample {
  std::filesystem::path path;
  uint32_t files;
  uint64_t bytes;
  bool archives = false;  ///< The scan opens containers.
};

/// `files` is a multiple of `kFilesInFolder`.
Sample TreeSample(const std::filesystem::path& store, uint32_t files);
Sample LargeFileSample(const std::filesystem::path& store, uint32_t mebibytes);

}  // namespace bench
