/*
 * Holds the base folder and the host mode, and works out the registry root and key paths from the
 * mode at each call, so a change of mode takes effect at the next question. Only the mode is
 * atomic; the folder is a plain string and relies on being written before other threads read it.
 */
#include "host/settings/environment.h"

#include <windows.h>

#include <atomic>

#include "host/util/file_system.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

std::wstring g_baseFolder;
std::atomic<HostMode> g_hostMode = HostMode::Integrated;

// Both results are static storage, so the pointer stays valid after a change of mode and is not to
// be freed.
template <typename Char>
const Char* KeyPath(const Char* integratedPath) {
  static constexpr Char kNone[] = {Char{}};
  return g_hostMode == HostMode::Integrated ? integratedPath : kNone;
}

}  // namespace

const std::wstring& GetBaseFolder() { return g_baseFolder; }

std::string GetBaseDirectoryA() {
  char folder[MAX_PATH] = {};
  WideToAnsiBuffer(g_baseFolder.c_str(), folder);
  return folder;
}

// The length is tested before the assignment, so a refused folder leaves the earlier one in place.
bool SetBaseFolder(std::wstring_view folder) {
  if (folder.size() > MAX_PATH) return false;
  g_baseFolder = folder;
  return true;
}

std::wstring BaseFolderPath(std::wstring_view name) { return JoinPath(g_baseFolder, name); }

HostMode GetHostMode() { return g_hostMode; }

void SetHostMode(HostMode mode) { g_hostMode = mode; }

HKEY GetRegistryRoot() {
  if (g_hostMode == HostMode::Integrated) return HKEY_LOCAL_MACHINE;
  return static_cast<HKEY>(INVALID_HANDLE_VALUE);
}

const wchar_t* GetHostKeyPathW() { return KeyPath(LR"(SOFTWARE\Marrowind\Velquor\VQSM)"); }

const char* GetHostKeyPathA() { return KeyPath(R"(SOFTWARE\Marrowind\Velquor\VQSM)"); }

const wchar_t* GetAntiVirusKeyPathW() {
  return KeyPath(LR"(SOFTWARE\Marrowind\Velquor\Anti-Virus)");
}

const char* GetAntiVirusKeyPathA() { return KeyPath(R"(SOFTWARE\Marrowind\Velquor\Anti-Virus)"); }

std::string GetPluginsKeyPath() { return std::string(GetHostKeyPathA()) + R"(\Plug-Ins)"; }

}  // namespace vqsm
