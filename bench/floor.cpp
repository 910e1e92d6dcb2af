/*
 * Does a scanner's bare work with plain system calls, as the yardstick for the library's times.
 * For a folder, the threads share one `Listing`, and each takes a path, reads the file through and
 * computes, until no path is left. A single file is handled on the calling thread, whatever
 * `threads` says. The bytes read are added up and compared with the sample's size, so skipped work
 * throws and cannot pass for speed.
 */
#include "floor.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "host/util/critical_section.h"
#include "host/util/handles.h"
#include "measure.h"

namespace bench {
namespace {

/// One listing of a tree, from which any thread takes the next file.
class Listing {
 public:
  explicit Listing(const std::wstring& root) : folders_{root + L'\\'} {}

  /// False when there is none left.
  bool NextFile(std::wstring& path) {
    // Held for the whole step, because the search, its folder and the queue must change together.
    // Reading happens outside the lock, on the caller's own `path`.
    const std::lock_guard lock(lock_);
    for (WIN32_FIND_DATAW found; NextEntry(found);) {
      path.assign(folder_).append(found.cFileName);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
      // Leaves out "." and "..", which would send the walk round in circles, and with them any
      // folder whose name starts with a dot. Queued folders end in a backslash, since names are
      // appended directly.
      if (found.cFileName[0] != L'.') folders_.push_back(path + L'\\');
    }
    return false;
  }

 private:
  bool NextEntry(WIN32_FIND_DATAW& found) {
    // Goes on with the open search, and turns to the next queued folder when that one runs out.
    // Folders leave at the front and join at the back, so the walk goes level by level.
    if (search_ && FindNextFileW(search_.Get(), &found)) return true;
    if (folders_.empty()) return false;
    folder_ = std::move(folders_.front());
    folders_.pop_front();
    search_.Reset(FindFirstFileW((folder_ + L'*').c_str(), &found));
    return static_cast<bool>(search_);
  }

  vqsm::CriticalSection lock_;
  std::deque<std::wstring> folders_;
  std::wstring folder_;
  vqsm::FindHandle search_;
};

uint64_t ProcessFile(const wchar_t* path, const Work& work, decltype(BenchCompute)* compute) {
  const vqsm::HandleHolder file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
  const uint64_t bytes = ReadThrough(work, [&](void* buffer, uint32_t size) {
    DWORD count = 0;
    // A failed read gives 0, just as the end of the file does. The bytes it misses show up in
    // `RunFloor`'s comparison.
    return ReadFile(file.Get(), buffer, size, &count, nullptr) ? count : 0;
  });
  compute(work.computeRounds);
  return bytes;
}

uint64_t ProcessTree(const std::wstring& root, const Work& work, decltype(BenchCompute)* compute,
                     unsigned threads) {
  Listing listing(root);
  std::atomic<uint64_t> bytes = 0;
  const auto loop = [&] {
    std::wstring path;
    while (listing.NextFile(path)) bytes += ProcessFile(path.c_str(), work, compute);
  };
  {
    // The inner block matters: its end joins the threads, so `bytes` is final when it is returned.
    // The caller works too, so 6 threads means 5 started here, and 1 means none.
    std::vector<std::jthread> others;
    while (others.size() + 1 < threads) others.emplace_back(loop);
    loop();
  }
  return bytes;
}

}  // namespace

void RunFloor(const Sample& sample, const Work& work, decltype(BenchCompute)* compute,
              unsigned threads) {
  const uint64_t bytes = std::filesystem::is_directory(sample.path)
                             ? ProcessTree(sample.path.native(), work, compute, threads)
                             : ProcessFile(sample.path.c_str(), work, compute);
  Require(bytes == sample.bytes, "the floor did not read all of " + sample.path.string());
}

}  // namespace bench
