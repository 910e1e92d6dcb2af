/*
 * Makes the tree and the large file that the benchmark scans, and describes each as a `Sample`
 * with its expected file and byte counts. Those counts are computed, not read from disk, and the
 * scans are checked against them. `MakeOnce` decides whether anything is written, and
 * `WriteRepeated` does the writing.
 */
#include "samples.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "host/util/handles.h"
#include "measure.h"

namespace bench {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kMebibyte = 1024 * 1024;

std::vector<uint8_t> Noise(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::ranges::generate(bytes, std::mt19937());
  return bytes;
}

}  // namespace

void WriteRepeated(const fs::path& path, std::span<const uint8_t> bytes, uint32_t times) {
  const vqsm::HandleHolder file(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  for (uint32_t i = 0; i < times; ++i) {
    DWORD written = 0;
    // A short write counts as a failure too, since the sample would then be smaller than its
    // stated size.
    Require(WriteFile(file.Get(), bytes.data(), bytes.size(), &written, nullptr) &&
                written == bytes.size(),
            "cannot write " + path.string());
  }
}

/// The sample gets its name only when it is complete.
void MakeOnce(const fs::path& path, const std::function<void(const fs::path&)>& make) {
  // Only the name is checked. Whatever shapes the content, such as `kTreeFileSize`, must therefore
  // not change without a new name or an emptied store.
  if (fs::exists(path)) return;
  std::fprintf(stderr, "making %s\n", path.filename().string().c_str());
  fs::create_directories(path.parent_path());
  const fs::path unfinished = fs::path(path) += ".unfinished";
  // If this throws, the rename is not reached, and the next run makes the sample again.
  make(unfinished);
  fs::rename(unfinished, path);
}

Sample TreeSample(const fs::path& store, uint32_t files) {
  const fs::path path = store / ("tree-" + std::to_string(files));
  MakeOnce(path, [&](const fs::path& tree) {
    const std::vector<uint8_t> content = Noise(kTreeFileSize);
    for (uint32_t i = 0; i < files; ++i) {
      const fs::path folder = tree / ("folder-" + std::to_string(i / kFilesInFolder));
      // The folder is made with its first file. File 250 goes to `folder-2` as `file-50.bin`.
      if (i % kFilesInFolder == 0) fs::create_directories(folder);
      WriteRepeated(folder / ("file-" + std::to_string(i % kFilesInFolder) + ".bin"), content, 1);
    }
  });
  // Widened before multiplying, as 262,144 files of 16 KiB would already overflow 32 bits.
  return {path, files, uint64_t{files} * kTreeFileSize};
}

Sample LargeFileSample(const fs::path& store, uint32_t mebibytes) {
  const fs::path path = store / ("file-" + std::to_string(mebibytes) + "-MiB.bin");
  MakeOnce(path, [&](const fs::path& file) { WriteRepeated(file, Noise(kMebibyte), mebibytes); });
  return {path, 1, uint64_t{mebibytes} * kMebibyte};
}

}  // namespace bench
