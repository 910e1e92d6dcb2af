#include "host/util/os_info.h"

#include <windows.h>

#include <iterator>

#include "host/settings/settings.h"
#include "host/util/last_error.h"
#include "host/util/libraries.h"
#include "host/util/processes.h"

namespace vqsm {

bool g_isXpOrLater = false;
bool g_isVistaOrLater = false;
bool g_isWow64 = false;
std::string g_windowsFolder;
OptionalSystemFunctions g_systemFunctions;

namespace {

constexpr DWORD kXpMajorVersion = 5;  // With a minor version above 0.
constexpr DWORD kVistaMajorVersion = 6;

void BindLoadedModule(HMODULE module, ExportTable table) {
  if (module) ResolveExportTable(module, table);
}

void DetectWow64Process() {
  BOOL(WINAPI * isWow64Process)(HANDLE, BOOL*) = nullptr;
  const ExportTableEntry table[] = {{isWow64Process, "IsWow64Process"}};
  BindLoadedModule(GetModuleHandleW(L"KERNEL32.DLL"), table);
  BOOL answer = FALSE;
  g_isWow64 = isWow64Process && isWow64Process(GetCurrentProcess(), &answer) && answer;
}

}  // namespace

bool InitOsVersionFlags() {
  g_isXpOrLater = g_isVistaOrLater = g_isWow64 = false;
  OpenOwnProcessHandle();

  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) return false;
  g_isVistaOrLater = version.dwMajorVersion >= kVistaMajorVersion;
  g_isXpOrLater =
      g_isVistaOrLater || (version.dwMajorVersion == kXpMajorVersion && version.dwMinorVersion > 0);
  DetectWow64Process();
  return true;
}

void BindOptionalSystemFunctions() {
  OptionalSystemFunctions& bound = g_systemFunctions;
  const ExportTableEntry kernel[] = {
      {bound.getFileAttributesW, "GetFileAttributesW", Export::Optional},
      {bound.disableWow64Redirection, "Wow64DisableWow64FsRedirection", Export::Optional},
      {bound.revertWow64Redirection, "Wow64RevertWow64FsRedirection", Export::Optional},
  };
  BindLoadedModule(GetSystemModuleHandle(L"KERNEL32.dll"), kernel);
  const ExportTableEntry services[] = {
      {bound.queryServiceStatusEx, "QueryServiceStatusEx", Export::Optional},
  };
  BindLoadedModule(GetSystemModuleHandle(L"ADVAPI32.dll"), services);

  char folder[MAX_PATH + 1];
  const UINT length = GetWindowsDirectoryA(folder, std::size(folder));
  if (length != 0 && length < std::size(folder)) g_windowsFolder.assign(folder, length);
}

std::wstring ReadComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD length = std::size(name);
  if (!GetComputerNameW(name, &length)) return {};
  return {name, length};
}

NoWow64Redirection::NoWow64Redirection() {
  const OptionalSystemFunctions& bound = g_systemFunctions;
  if (!g_isWow64 || !bound.disableWow64Redirection || !bound.revertWow64Redirection) return;
  disabled_ = bound.disableWow64Redirection(&previous_) != FALSE;
}

NoWow64Redirection::~NoWow64Redirection() {
  if (!disabled_) return;
  const KeepLastError keepError;  // The scope's own result, which its caller may still read.
  g_systemFunctions.revertWow64Redirection(previous_);
}

void TrimWorkingSet() {
  constexpr SIZE_T kAsSmallAsPossible = static_cast<SIZE_T>(-1);
  if (GetSettings().DisableOptimizeProcessMemory != 0) return;
  SetProcessWorkingSetSize(GetCurrentProcess(), kAsSmallAsPossible, kAsSmallAsPossible);
}

}  // namespace vqsm
