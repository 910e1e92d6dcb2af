#include "objectio/directory_walker.h"

#include <optional>
#include <string_view>

#include "host/settings/settings.h"
#include "host/util/file_objects.h"
#include "host/util/file_system.h"
#include "host/util/handles.h"
#include "host/util/long_paths.h"

namespace vqsm {
namespace {

/// A folder whose identity another may share is entered though a folder on the way to it has that
/// identity, for it may be another one, such as a second mount's root. With two of them on the way,
/// it is taken for a loop that has been followed once around.
constexpr size_t kMostAlikeOnTheWay = 1;
/// Folders of one such identity that the walks of a task enter, however the ways to them branch and
/// join: a walk costs at most this many times what it would if each folder could be told apart.
constexpr uint32_t kMostEntriesOfAVagueIdentity = 16;

/// False when the name opens an entry of another kind than the one listed, such as a link beside
/// a folder of a name alike: Wine opens the first of those by each name.
bool OpensAsListed(std::wstring path, DWORD listedAttributes) {
  constexpr DWORD kKind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (path.ends_with(L'\\')) path.pop_back();
  const DWORD attributes = GetFileAttributesW(ToFileSystemPath(path).c_str());
  // One that cannot be asked will not open either, and its scan tells why.
  return attributes == INVALID_FILE_ATTRIBUTES || ((attributes ^ listedAttributes) & kKind) == 0;
}

/// True when a folder below the root on the way to `folder`, or the folder itself, is a link by
/// now: it may have become one since the walk found it, and lead out of the tree.
bool LeadsThroughLink(std::wstring_view root, std::wstring_view folder) {
  size_t end = root.size() + (root.ends_with(L'\\') ? 0 : 1);
  for (end = folder.find(L'\\', end); end != folder.npos; end = folder.find(L'\\', end + 1)) {
    const DWORD attributes = GetFileAttributesW(ToFileSystemPath(folder.substr(0, end)).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool CDirectoryWalker::Walk() {
  entered_ = nullptr;
  ways_.clear();
  if (GetSettings().ShouldScanReparsePoints != 0) {
    entered_ = sharedEntered_ ? sharedEntered_ : &ownEntered_;
  }
  Queue queue{{.folder = {.path = root_, .isFolder = true}}};
  DirWalkEntry& root = queue.front().folder;
  AppendBackslash(root.path);
  if (entered_ && !root.path.empty()) {
    // One that cannot be opened will not be listed either, and its listing tells why.
    const auto identity = GetFileIdentity(ToFileSystemPath(root.path).c_str());
    if (IsEnteredAlready(identity)) return false;
    if (!Enter(identity, queue.front().way)) {
      callbacks_.OnUnreachable(root);
      return false;
    }
  }

  uint32_t foldersOpened = 0;
  do {
    const Pending folder = std::move(queue.front());
    queue.pop_front();
    List(folder, ++foldersOpened, queue);
  } while (!queue.empty() && !callbacks_.IsCancelled());
  return true;
}

void CDirectoryWalker::List(const Pending& folder, uint32_t foldersOpened, Queue& queue) {
  const std::wstring& path = folder.folder.path;
  // An empty root would otherwise stand for the current directory.
  if (path.empty()) return callbacks_.OnError(folder.folder, foldersOpened, ERROR_PATH_NOT_FOUND);
  // Links are passed over as they are found, and the root is where the caller chose to begin.
  if (!entered_ && foldersOpened > 1 && LeadsThroughLink(root_, path)) {
    return callbacks_.OnUnreachable(folder.folder);
  }

  const std::wstring pattern = ToFileSystemPath(path) + L"*.*";
  WIN32_FIND_DATAW found;
  const FindHandle listing(FindFirstFileW(pattern.c_str(), &found));
  if (!listing) return callbacks_.OnError(folder.folder, foldersOpened, GetLastError());

  VagueNames vague;
  bool cancelled = false;
  do {
    Visit(folder, found, vague, queue);
    cancelled = callbacks_.IsCancelled();
  } while (!cancelled && FindNextFileW(listing.Get(), &found));
  // Which names are alike is known only once the whole listing has been read.
  for (auto name = vague.names.begin(); !cancelled && name != vague.names.end(); ++name) {
    if (name->isPassedOver) continue;
    KeepVague(*name, folder.way, queue);
    cancelled = callbacks_.IsCancelled();
  }
}

void CDirectoryWalker::Visit(const Pending& folder, const WIN32_FIND_DATAW& found,
                             VagueNames& vague, Queue& queue) {
  const std::wstring_view name = found.cFileName;
  if (name == L"." || name == L"..") return;

  DirWalkEntry entry{.path = folder.folder.path};
  entry.path += name;
  const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool isPassedOver =
      isFolder && (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !entered_;
  if (isFolder) {
    entry.path += L'\\';
    entry.isFolder = true;
  } else {
    entry.size = FileSizeOf(found);
  }

  if (name.find(kReplacementCharacter) != std::wstring_view::npos) {
    // A link that is passed over still makes a name alike to it lead elsewhere.
    const auto [first, isFirst] =
        vague.firstOfName.try_emplace(std::wstring(name), vague.names.size());
    if (isFirst) {
      vague.names.push_back({std::move(entry), found.dwFileAttributes, isPassedOver});
      return;
    }
    vague.names[first->second].hasNamesAlike = true;
    if (!isPassedOver && callbacks_.Filter(entry)) callbacks_.OnUnreachable(entry);
    return;
  }
  if (!isPassedOver) Keep(entry, folder.way, queue);
}

void CDirectoryWalker::KeepVague(VagueName& name, size_t way, Queue& queue) {
  // Wine opens the first of the names that it takes for the same by each of them, which need not be
  // the first that the listing shows. A name alike to no other opens what it names.
  if (name.hasNamesAlike && !OpensAsListed(name.entry.path, name.attributes)) {
    if (callbacks_.Filter(name.entry)) callbacks_.OnUnreachable(name.entry);
    return;
  }
  Keep(name.entry, way, queue);
}

void CDirectoryWalker::Keep(DirWalkEntry& entry, size_t way, Queue& queue) {
  if (!entry.isFolder) {
    if (callbacks_.Filter(entry)) callbacks_.OnFile(entry);
    return;
  }
  if (!entered_) {
    if (callbacks_.Filter(entry)) queue.push_back({std::move(entry)});
    return;
  }
  // A folder that is left out by one way may still be kept by another.
  const auto identity = GetFileIdentity(ToFileSystemPath(entry.path).c_str());
  if (IsEnteredAlready(identity) || !callbacks_.Filter(entry)) return;
  if (!Enter(identity, way)) return callbacks_.OnUnreachable(entry);
  queue.push_back({std::move(entry), way});
}

bool CDirectoryWalker::IsEnteredAlready(const std::optional<FileIdentity>& identity) const {
  return identity && identity->IsCertain() && entered_->contains(*identity);
}

bool CDirectoryWalker::Enter(const std::optional<FileIdentity>& identity, size_t& way) {
  if (!identity) return true;
  if (identity->IsCertain()) {
    entered_->emplace(*identity, 1);
    return true;
  }
  const auto [known, _] = entered_->try_emplace(*identity, 0);
  if (known->second >= kMostEntriesOfAVagueIdentity ||
      TimesOnTheWay(*identity, way) > kMostAlikeOnTheWay) {
    return false;
  }
  ++known->second;
  ways_.push_back({.identity = &known->first, .above = way});
  way = ways_.size() - 1;
  return true;
}

size_t CDirectoryWalker::TimesOnTheWay(const FileIdentity& identity, size_t way) const {
  size_t times = 0;
  for (; way != kNoStep; way = ways_[way].above) times += *ways_[way].identity == identity ? 1 : 0;
  return times;
}

}  // namespace vqsm
