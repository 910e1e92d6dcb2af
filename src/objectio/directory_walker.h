/// Lists a folder tree breadth-first, with one listing open at a time. The callbacks run in the
/// walking thread; several walks may run at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/util/safe_list.h"

namespace vqsm {

struct DirWalkEntry {
  std::wstring path;  ///< A folder's ends in a backslash. The walker adds no long-path prefix.
  bool isFolder = false;
  uint64_t size = 0;
};

class DirWalkCallbacks {
 public:
  /// Gets every file that was kept.
  virtual void OnFile(const DirWalkEntry& file) = 0;
  /// True keeps a file, or has a folder listed.
  virtual bool Filter(const DirWalkEntry& /*entry*/) { return true; }
  /// A folder cannot be listed. `foldersOpened` includes it, so 1 means the root.
  virtual void OnError(const DirWalkEntry& /*folder*/, uint32_t /*foldersOpened*/,
                       DWORD /*error*/) {}
  /// Asked after each name and each folder.
  virtual bool IsCancelled() { return false; }

 protected:
  ~DirWalkCallbacks() = default;
};

class CDirectoryWalker {
 public:
  CDirectoryWalker(DirWalkCallbacks& callbacks, std::wstring root)
      : callbacks_(callbacks), root_(std::move(root)) {}

  void Walk();

 private:
  using Queue = std::deque<DirWalkEntry>;

  void List(const DirWalkEntry& folder, uint32_t foldersOpened, Queue& queue);
  void Visit(const DirWalkEntry& folder, const WIN32_FIND_DATAW& found, Queue& queue);

  DirWalkCallbacks& callbacks_;
  std::wstring root_;
};

/// An item of the folder-list pass: a path and the processes that run it.
struct CDirIterator : CSafeListItem {
  CDirIterator(std::wstring itemPath, std::vector<uint32_t> itemProcessIds)
      : path(std::move(itemPath)), processIds(std::move(itemProcessIds)) {}

  std::wstring path;
  std::vector<uint32_t> processIds;
};

}  // namespace vqsm
