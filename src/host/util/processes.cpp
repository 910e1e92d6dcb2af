#include "host/util/processes.h"

#include <windows.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/util/handles.h"
#include "host/util/libraries.h"

namespace vqsm {
namespace {

constexpr size_t kUsualProcessCount = 1024;
constexpr size_t kImagePathCapacity = 4096;

uint32_t g_ownProcessId = 0;
HandleHolder g_ownProcess;

/// Each enumeration has a binding of its own, and the loader counts the references to the library.
class ProcessEnumApi {
 public:
  bool Bind() {
    const ExportTableEntry table[] = {{enumProcesses_, "EnumProcesses"},
                                      {getModuleFileName_, "GetModuleFileNameExW"},
                                      {enumModules_, "EnumProcessModules"}};
    module_ = BindLibrary(SystemFolderPath(L"PSAPI.DLL"), table);
    return static_cast<bool>(module_);
  }

  std::optional<std::vector<DWORD>> ProcessIds() const {
    // A full array is the only sign that there are more.
    for (std::vector<DWORD> ids(kUsualProcessCount);; ids.resize(ids.size() * 2)) {
      const DWORD capacity = std::span(ids).size_bytes();
      DWORD used = 0;
      if (!enumProcesses_(ids.data(), capacity, &used)) return std::nullopt;
      if (used >= capacity) continue;
      ids.resize(used / sizeof(DWORD));
      return ids;
    }
  }

  /// Empty when the process is closed to the caller.
  std::wstring ImagePath(DWORD processId) const {
    const HandleHolder process(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    HMODULE executable = nullptr;  // The first of the modules.
    DWORD needed = 0;
    if (!process || !enumModules_(process.Get(), &executable, sizeof(HMODULE), &needed)) return {};
    std::wstring path(kImagePathCapacity, L'\0');
    path.resize(getModuleFileName_(process.Get(), executable, path.data(), path.size()));
    return path;
  }

 private:
  ModuleHolder module_;
  BOOL(WINAPI* enumProcesses_)(DWORD*, DWORD, DWORD*) = nullptr;
  BOOL(WINAPI* enumModules_)(HANDLE, HMODULE*, DWORD, DWORD*) = nullptr;
  DWORD(WINAPI* getModuleFileName_)(HANDLE, HMODULE, wchar_t*, DWORD) = nullptr;
};

}  // namespace

bool EnumerateRunningProcessImages(ProcessEnumCallback visit) {
  ProcessEnumApi api;
  if (!api.Bind()) return false;
  const auto ids = api.ProcessIds();
  if (!ids) return false;
  for (const DWORD id : *ids) {
    const std::wstring path = api.ImagePath(id);
    if (!path.empty()) visit(path.c_str(), id);
  }
  return true;
}

bool OpenOwnProcessHandle() {
  g_ownProcessId = GetCurrentProcessId();
  if (!g_ownProcess) {
    g_ownProcess.Reset(OpenProcess(SYNCHRONIZE | PROCESS_DUP_HANDLE, TRUE, g_ownProcessId));
  }
  return static_cast<bool>(g_ownProcess);
}

}  // namespace vqsm
