#include "objectio/directory_walker.h"

#include <string_view>

#include "host/settings/settings.h"
#include "host/util/file_system.h"
#include "host/util/handles.h"
#include "host/util/long_paths.h"

namespace vqsm {
namespace {

/// False when the folder has been entered already, through a link or by its own path.
bool Enter(CDirectoryWalker::EnteredFolders& entered, const std::wstring& folder) {
  // One that cannot be opened will not be listed either, and its listing tells why.
  std::optional<FileIdentity> identity = GetFileIdentity(ToFileSystemPath(folder).c_str());
  return !identity || entered.insert(*std::move(identity)).second;
}

/// False when the name opens an entry of another kind than the one listed, such as a link beside
/// a folder of a name alike: Wine opens the first of those by each name.
bool OpensAsListed(std::wstring path, DWORD listedAttributes) {
  constexpr DWORD kKind = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  if (path.ends_with(L'\\')) path.pop_back();
  const DWORD attributes = GetFileAttributesW(ToFileSystemPath(path).c_str());
  // One that cannot be asked will not open either, and its scan tells why.
  return attributes == INVALID_FILE_ATTRIBUTES || ((attributes ^ listedAttributes) & kKind) == 0;
}

}  // namespace

bool CDirectoryWalker::Walk() {
  entered_ = nullptr;
  if (GetSettings().ShouldScanReparsePoints != 0) {
    entered_ = sharedEntered_ ? sharedEntered_ : &ownEntered_;
  }
  Queue queue{{.path = root_, .isFolder = true}};
  AppendBackslash(queue.front().path);
  if (entered_ && !queue.front().path.empty() && !Enter(*entered_, queue.front().path)) {
    return false;
  }

  uint32_t foldersOpened = 0;
  do {
    const DirWalkEntry folder = std::move(queue.front());
    queue.pop_front();
    List(folder, ++foldersOpened, queue);
  } while (!queue.empty() && !callbacks_.IsCancelled());
  return true;
}

void CDirectoryWalker::List(const DirWalkEntry& folder, uint32_t foldersOpened, Queue& queue) {
  // An empty root would otherwise stand for the current directory.
  if (folder.path.empty()) return callbacks_.OnError(folder, foldersOpened, ERROR_PATH_NOT_FOUND);

  const std::wstring pattern = ToFileSystemPath(folder.path) + L"*.*";
  WIN32_FIND_DATAW found;
  const FindHandle listing(FindFirstFileW(pattern.c_str(), &found));
  if (!listing) return callbacks_.OnError(folder, foldersOpened, GetLastError());

  VagueNames vague;
  do {
    Visit(folder, found, vague, queue);
  } while (!callbacks_.IsCancelled() && FindNextFileW(listing.Get(), &found));
}

void CDirectoryWalker::Visit(const DirWalkEntry& folder, const WIN32_FIND_DATAW& found,
                             VagueNames& vague, Queue& queue) {
  const std::wstring_view name = found.cFileName;
  if (name == L"." || name == L"..") return;

  DirWalkEntry entry{.path = folder.path};
  entry.path += name;
  const bool isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (isFolder) {
    const bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (isLink && !entered_) return;
    entry.path += L'\\';
    entry.isFolder = true;
  } else {
    entry.size = FileSizeOf(found);
  }

  // Wine opens the first of the names that it takes for the same by each of them.
  if (name.find(kReplacementCharacter) != std::wstring_view::npos &&
      (!vague.emplace(name).second || !OpensAsListed(entry.path, found.dwFileAttributes))) {
    if (callbacks_.Filter(entry)) callbacks_.OnUnreachable(entry);
    return;
  }
  Keep(entry, queue);
}

void CDirectoryWalker::Keep(DirWalkEntry& entry, Queue& queue) {
  if (!entry.isFolder) {
    if (callbacks_.Filter(entry)) callbacks_.OnFile(entry);
    return;
  }
  if (!entered_) {
    if (callbacks_.Filter(entry)) queue.push_back(std::move(entry));
    return;
  }
  // A folder that is left out by one way may still be kept by another.
  std::optional<FileIdentity> identity = GetFileIdentity(ToFileSystemPath(entry.path).c_str());
  if (identity && entered_->contains(*identity)) return;
  if (!callbacks_.Filter(entry)) return;
  if (identity) entered_->insert(*std::move(identity));
  queue.push_back(std::move(entry));
}

}  // namespace vqsm
