/// Lists a folder tree breadth-first, with one listing open at a time. The callbacks run in the
/// walking thread; several walks may run at once. A walk that follows links never enters a folder
/// that is already on its way down from the root.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/util/file_system.h"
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
  struct PendingFolder {
    DirWalkEntry entry;
    /// The folders from the root down to this one, itself included. Kept only while links are
    /// followed, and without those that could not be opened.
    std::vector<FileIdentity> way;
  };
  using Queue = std::deque<PendingFolder>;

  void List(const PendingFolder& folder, uint32_t foldersOpened, Queue& queue);
  void Visit(const PendingFolder& folder, const WIN32_FIND_DATAW& found, Queue& queue);

  DirWalkCallbacks& callbacks_;
  std::wstring root_;
  bool followsLinks_ = false;
};

/// An item of the folder-list pass: a path and the processes that run it.
struct CDirIterator : CSafeListItem {
  CDirIterator(std::wstring itemPath, std::vector<uint32_t> itemProcessIds)
      : path(std::move(itemPath)), processIds(std::move(itemProcessIds)) {}

  std::wstring path;
  std::vector<uint32_t> processIds;
};

}  // namespace vqsm
