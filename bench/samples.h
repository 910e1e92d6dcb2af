/// The files that are scanned. They are made at their first use, and used again if they are there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace bench {

inline constexpr uint32_t kTreeFileSize = 16 * 1024;
inline constexpr uint32_t kFilesInFolder = 100;

/// A file or a tree.
struct Sample {
  std::filesystem::path path;
  uint32_t files;
  uint64_t bytes;
  bool archives = false;  ///< The files are scanned with their members.
};

/// `files` is a multiple of `kFilesInFolder`.
Sample TreeSample(const std::filesystem::path& store, uint32_t files);
Sample LargeFileSample(const std::filesystem::path& store, uint32_t mebibytes);

/// `make` writes the sample under another name, which it gets only when it is complete.
void MakeOnce(const std::filesystem::path& path,
              const std::function<void(const std::filesystem::path&)>& make);
void WriteRepeated(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                   uint32_t times);

}  // namespace bench
