/// Lists a folder tree breadth-first, with one listing open at a time. The callbacks run in the
/// walking thread; several walks may run at once. A walk that follows links enters each folder
/// once, by the first way that it finds, and walks that share their entered folders enter each
/// once between them. A folder that the system cannot tell from another, such as the roots of two
/// mounts under Wine, is entered by each way that leads to it, up to a bound; a loop through such
/// folders is followed once around. The folder that would go round again, or beyond the bound, is
/// reported unreachable.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/util/file_objects.h"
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
  /// A kept entry that the walk cannot reach as itself, and does not hand on: its listing shows
  /// another name that the file system takes for the same, as Wine does with names that are not
  /// valid UTF-8; the name opens an entry of another kind; or it is a folder that cannot be told
  /// from those that lead to it, or from the many already entered, and may be one of them.
  virtual void OnUnreachable(const DirWalkEntry& /*entry*/) {}

 protected:
  ~DirWalkCallbacks() = default;
};

class CDirectoryWalker {
 public:
  /// The folders that walks which follow links have entered, and how often: once for an identity
  /// that is certain, as often as it was met for one that several folders may share.
  using EnteredFolders = std::map<FileIdentity, uint32_t>;

  /// Walks that are given the same `entered` enter each folder once between them.
  CDirectoryWalker(DirWalkCallbacks& callbacks, std::wstring root,
                   EnteredFolders* entered = nullptr)
      : callbacks_(callbacks), root_(std::move(root)), sharedEntered_(entered) {}

  /// False when the root itself had been entered before, and nothing was listed.
  bool Walk();

 private:
  /// An entered folder whose identity another could share, and the way to it: the index of the
  /// last such folder above it.
  struct VagueStep {
    const FileIdentity* identity;  ///< A key of `entered_`.
    size_t above;
  };
  static constexpr size_t kNoStep = SIZE_MAX;

  struct Pending {
    DirWalkEntry folder;
    size_t way = kNoStep;  ///< The last of `ways_` that leads to it.
  };
  using Queue = std::deque<Pending>;
  /// The first of the names of a listing that hold the replacement character, which may stand for
  /// any bytes, and whether the file system takes others of the listing for the same.
  struct VagueName {
    DirWalkEntry entry;
    DWORD attributes;
    bool isPassedOver;  ///< A link that the walk does not follow.
    bool hasNamesAlike = false;
  };
  struct VagueNames {
    std::vector<VagueName> names;
    std::unordered_map<std::wstring, size_t, OrdinalNoCaseHash, OrdinalNoCaseEqual> firstOfName;
  };

  void List(const Pending& folder, uint32_t foldersOpened, Queue& queue);
  void Visit(const Pending& folder, const WIN32_FIND_DATAW& found, VagueNames& vague, Queue& queue);
  void KeepVague(VagueName& name, size_t way, Queue& queue);
  void Keep(DirWalkEntry& entry, size_t way, Queue& queue);
  bool IsEnteredAlready(const std::optional<FileIdentity>& identity) const;
  /// False when a folder of that identity may not be entered by this way. Otherwise it counts as
  /// entered, and `way` leads to it.
  bool Enter(const std::optional<FileIdentity>& identity, size_t& way);
  size_t TimesOnTheWay(const FileIdentity& identity, size_t way) const;

  DirWalkCallbacks& callbacks_;
  std::wstring root_;
  EnteredFolders* sharedEntered_;
  EnteredFolders ownEntered_;
  /// Null unless links are followed.
  EnteredFolders* entered_ = nullptr;
  std::vector<VagueStep> ways_;
};

/// An item of the folder-list pass: a path and the processes that run it.
struct CDirIterator : CSafeListItem {
  CDirIterator(std::wstring itemPath, std::vector<uint32_t> itemProcessIds)
      : path(std::move(itemPath)), processIds(std::move(itemProcessIds)) {}

  std::wstring path;
  std::vector<uint32_t> processIds;
};

}  // namespace vqsm
