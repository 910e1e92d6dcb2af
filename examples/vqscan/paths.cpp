#include "paths.h"

#include <windows.h>

#include <memory>
#include <string_view>

namespace vqscan {
namespace {

constexpr DWORD kLongestPath = 32768;

/// In this form a path may be long, end in a dot or be a device's name.
std::wstring Literal(const std::wstring& fullPath) {
  if (fullPath.starts_with(LR"(\\?\)")) return fullPath;
  // A device's own name, such as \\.\NUL, and no server called ".".
  if (fullPath.starts_with(LR"(\\.\)")) return LR"(\\?\)" + fullPath.substr(4);
  if (fullPath.starts_with(LR"(\\)")) return LR"(\\?\UNC)" + fullPath.substr(1);
  return LR"(\\?\)" + fullPath;
}

std::wstring Join(const std::wstring& folder, const std::wstring& name) {
  return folder.ends_with(L'\\') ? folder + name : folder + L'\\' + name;
}

bool IsDots(std::wstring_view name) { return name == L"." || name == L".."; }

std::wstring Normalize(const std::filesystem::path& path) {
  std::wstring full(kLongestPath, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), kLongestPath, full.data(), nullptr);
  return full.substr(0, length < kLongestPath ? length : 0);
}

/// Like the library, this follows no link.
bool AppendSubfolders(const std::wstring& folder, std::vector<std::wstring>& folders) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(Literal(Join(folder, L"*")).c_str(), FindExInfoBasic, &entry,
                                   FindExSearchLimitToDirectories, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  const std::unique_ptr<void, decltype(&FindClose)> close(search, FindClose);
  do {
    const DWORD kind =
        entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
    if (kind == FILE_ATTRIBUTE_DIRECTORY && !IsDots(entry.cFileName)) {
      folders.push_back(Join(folder, entry.cFileName));
    }
  } while (FindNextFileW(search, &entry));
  return GetLastError() == ERROR_NO_MORE_FILES;
}

/// What an entry is that has no attributes. Wine gives none for a named pipe or a device, though
/// a listing shows it.
PathKind KindOfOddEntry(const std::wstring& literal) {
  const HANDLE opened =
      CreateFileW(literal.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened != INVALID_HANDLE_VALUE) {
    const std::unique_ptr<void, decltype(&CloseHandle)> close(opened, CloseHandle);
    switch (GetFileType(opened)) {
      case FILE_TYPE_CHAR:
        return PathKind::Device;
      case FILE_TYPE_PIPE:
        return PathKind::Pipe;
      default:
        return PathKind::Other;
    }
  }
  // A listing takes wildcards in the name, and would find other entries.
  const std::wstring_view name = std::wstring_view(literal).substr(literal.rfind(L'\\') + 1);
  if (name.find_first_of(L"*?") != std::wstring_view::npos) return PathKind::Missing;
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileW(literal.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return PathKind::Missing;
  const std::unique_ptr<void, decltype(&FindClose)> close(search, FindClose);
  return PathKind::Other;
}

}  // namespace

std::filesystem::path ProgramFolder() {
  std::wstring program(kLongestPath, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), kLongestPath));
  return std::filesystem::path(program).parent_path();
}

std::wstring FullPath(const std::filesystem::path& path) {
  const std::wstring name = path.filename();
  if (name.empty() || IsDots(name)) return Normalize(path);
  // Normalised, "a." would name another file and "nul" a device.
  return Join(Normalize(path.has_parent_path() ? path.parent_path() : L"."), name);
}

PathKind KindOf(const std::wstring& fullPath) {
  const std::wstring literal = Literal(fullPath);
  const DWORD attributes = GetFileAttributesW(literal.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return KindOfOddEntry(literal);
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::Folder : PathKind::File;
}

std::vector<std::wstring> UnlistableFolders(const std::wstring& root,
                                            const std::function<bool()>& isCancelled) {
  std::vector<std::wstring> unlistable;
  std::vector<std::wstring> pending{root};
  while (!pending.empty() && !isCancelled()) {
    const std::wstring folder = std::move(pending.back());
    pending.pop_back();
    if (!AppendSubfolders(folder, pending)) unlistable.push_back(folder);
  }
  return unlistable;
}

}  // namespace vqscan
