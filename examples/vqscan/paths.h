/// The paths that vqscan is given, and what the disk says about them. Any thread may call these.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vqscan {

/// `Device`, `Pipe` and `Other` exist, but are neither a file nor a folder.
enum class PathKind { Missing, File, Folder, Device, Pipe, Other };

std::filesystem::path ProgramFolder();

/// Loading an engine changes the current directory, so every path is made full before that.
std::wstring FullPath(const std::filesystem::path& path);

PathKind KindOf(const std::wstring& fullPath);

/// The folders of a tree that cannot be listed, the root first if it is one. The library passes
/// over those below the root without a word.
std::vector<std::wstring> UnlistableFolders(const std::wstring& root,
                                            const std::function<bool()>& isCancelled);

}  // namespace vqscan
