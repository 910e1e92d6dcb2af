/// Where and how the library runs: its base folder, its host mode and the registry keys that follow
/// from the mode. Written on the host's thread before any task runs; any thread may read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace vqsm {

/// Where the sibling libraries lie: the folder that the host names for its first engine. Empty
/// until engines are loaded.
const std::wstring& GetBaseFolder();
std::string GetBaseDirectoryA();
/// False, changing nothing, for a folder of more than 260 characters.
bool SetBaseFolder(std::wstring_view folder);
/// The full path of a file in the base folder; empty while there is no base folder.
std::wstring BaseFolderPath(std::wstring_view name);

enum class HostMode : uint32_t { Integrated = 0, Standalone = 1 };

/// Integrated while the library loads; the scanner manager then selects standalone mode, which
/// has no configuration in the registry.
HostMode GetHostMode();
void SetHostMode(HostMode mode);

/// In standalone mode the root is invalid and the paths are empty, so that every access fails.
HKEY GetRegistryRoot();
const wchar_t* GetHostKeyPathW();
const char* GetHostKeyPathA();
const wchar_t* GetAntiVirusKeyPathW();
const char* GetAntiVirusKeyPathA();
std::string GetPluginsKeyPath();

}  // namespace vqsm
