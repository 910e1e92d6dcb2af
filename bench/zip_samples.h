/// Folders of zips of many small deflated members, laid out as common zip writers do: each local
/// header gives its member's sizes and check value, and the central directory follows the data.
#pragma once

#include <cstdint>
#include <filesystem>

#include "samples.h"

namespace bench {

/// The sample's files are the zips; its bytes, those of the zips and of all their members, which
/// the engine reads each once.
Sample ZipTreeSample(const std::filesystem::path& store, uint32_t zips, uint32_t members);

/// A folder of small gzip files, and a folder of what they hold unpacked, scanned with archives on.
struct GzipSamples {
  Sample packed;
  Sample unpacked;
};
GzipSamples GzipFolderSamples(const std::filesystem::path& store, uint32_t files);

}  // namespace bench
