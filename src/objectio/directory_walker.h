/// Lists a folder tree breadth-first, with one listing open at a time. The callbacks run in the
/// walking thread; several walks may run at once. A walk that follows links enters each folder
/// once, by the first way that it finds, and walks that share their entered folders enter each
/// once between them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/util/file_system.h"
#include "host/util/safe_list.h"
#include "host/util/text.h"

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
  /// A kept entry whose name leads elsewhere: its listing shows another name that the file system
  /// takes for the same, as Wine does with names that are not valid UTF-8, or the name opens an
  /// entry of another kind. It is not handed on.
  virtual void OnUnreachable(const DirWalkEntry& /*entry*/) {}

 protected:
  ~DirWalkCallbacks() = default;
};

class CDirectoryWalker {
 public:
  /// The folders that walks which follow links have entered.
  using EnteredFolders = std::set<FileIdentity>;

  /// Walks that are given the same `entered` enter each folder once between them.
  CDirectoryWalker(DirWalkCallbacks& callbacks, std::wstring root,
                   EnteredFolders* entered = nullptr)
      : callbacks_(callbacks), root_(std::move(root)), sharedEntered_(entered) {}

  /// False when the root itself had been entered before, and nothing was listed.
  bool Walk();

 private:
  using Queue = std::deque<DirWalkEntry>;
  /// The names of a listing that hold the replacement character, which may stand for any bytes.
  using VagueNames = std::unordered_set<std::wstring, OrdinalNoCaseHash, OrdinalNoCaseEqual>;

  void List(const DirWalkEntry& folder, uint32_t foldersOpened, Queue& queue);
  void Visit(const DirWalkEntry& folder, const WIN32_FIND_DATAW& found, VagueNames& vague,
             Queue& queue);
  void Keep(DirWalkEntry& entry, Queue& queue);

  DirWalkCallbacks& callbacks_;
  std::wstring root_;
  EnteredFolders* sharedEntered_;
  EnteredFolders ownEntered_;
  /// Null unless links are followed.
  EnteredFolders* entered_ = nullptr;
};

/// An item of the folder-list pass: a path and the processes that run it.
struct CDirIterator : CSafeListItem {
  CDirIterator(std::wstring itemPath, std::vector<uint32_t> itemProcessIds)
      : path(std::move(itemPath)), processIds(std::move(itemProcessIds)) {}

  std::wstring path;
  std::vector<uint32_t> processIds;
};

}  // namespace vqsm
