#include "objectio/directory_walker.h"

#include <algorithm>
#include <string_view>

#include "host/settings/settings.h"
#include "host/util/file_system.h"
#include "host/util/handles.h"
#include "host/util/long_paths.h"

namespace vqsm {
namespace {

/// False when the folder is already on the way, as through a link to a folder above it.
bool ExtendWay(std::vector<FileIdentity>& way, const std::wstring& folder) {
  // One that cannot be opened will not be listed either, and its listing tells why.
  const std::optional<FileIdentity> identity = GetFileIdentity(ToFileSystemPath(folder).c_str());
  if (!identity) return true;
  if (std::ranges::find(way, *identity) != way.end()) return false;
  way.push_back(*identity);
  return true;
}

}  // namespace

void CDirectoryWalker::Walk() {
  followsLinks_ = GetSettings().ShouldScanReparsePoints != 0;
  Queue queue{{.entry = {.path = root_, .isFolder = true}}};
  PendingFolder& root = queue.front();
  AppendBackslash(root.entry.path);
  if (followsLinks_) ExtendWay(root.way, root.entry.path);

  uint32_t foldersOpened = 0;
  do {
    const PendingFolder folder = std::move(queue.front());
    queue.pop_front();
    List(folder, ++foldersOpened, queue);
  } while (!queue.empty() && !callbacks_.IsCancelled());
}

void CDirectoryWalker::List(const PendingFolder& folder, uint32_t foldersOpened, Queue& queue) {
  const DirWalkEntry& entry = folder.entry;
  // An empty root would otherwise stand for the current directory.
  if (entry.path.empty()) return callbacks_.OnError(entry, foldersOpened, ERROR_PATH_NOT_FOUND);

  const std::wstring pattern = ToFileSystemPath(entry.path) + L"*.*";
  WIN32_FIND_DATAW found;
  const FindHandle listing(FindFirstFileW(pattern.c_str(), &found));
  if (!listing) return callbacks_.OnError(entry, foldersOpened, GetLastError());

  do {
    Visit(folder, found, queue);
  } while (!callbacks_.IsCancelled() && FindNextFileW(listing.Get(), &found));
}

void CDirectoryWalker::Visit(const PendingFolder& folder, const WIN32_FIND_DATAW& found,
                             Queue& queue) {
  const std::wstring_view name = found.cFileName;
  if (name == L"." || name == L"..") return;

  DirWalkEntry entry{.path = folder.entry.path};
  entry.path += name;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    entry.size = FileSizeOf(found);
    if (callbacks_.Filter(entry)) callbacks_.OnFile(entry);
    return;
  }

  const bool isLink = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (isLink && !followsLinks_) return;
  entry.path += L'\\';
  entry.isFolder = true;
  std::vector<FileIdentity> way;
  if (followsLinks_) {
    way = folder.way;
    if (!ExtendWay(way, entry.path)) return;
  }
  if (callbacks_.Filter(entry)) queue.push_back({std::move(entry), std::move(way)});
}

}  // namespace vqsm
