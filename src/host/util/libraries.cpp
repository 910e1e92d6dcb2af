#include "host/util/libraries.h"

#include <windows.h>

#include <cstring>
#include <iterator>

#include "host/util/bounded_text.h"
#include "host/util/file_system.h"
#include "host/util/last_error.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr size_t kLongestDecoratedName = 255;
constexpr size_t kModulePathCapacity = 1024;

FARPROC FindExport(HMODULE module, const char* name) {
  const FARPROC function = GetProcAddress(module, name);
  if (function || IS_INTRESOURCE(name) || std::strlen(name) > kLongestDecoratedName)
    return function;
  return GetProcAddress(module, (std::string("_") + name).c_str());
}

void Store(const ExportTableEntry& row, FARPROC function) {
  std::memcpy(row.destination, static_cast<const void*>(&function), sizeof(function));
}

ModuleHolder Load(const std::wstring& path) {
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return {};
  }
  return ModuleHolder(LoadLibraryW(path.c_str()));
}

}  // namespace

bool ResolveExportTable(HMODULE module, ExportTable table, DWORD* lastError) {
  if (lastError) *lastError = ERROR_SUCCESS;
  for (const ExportTableEntry& row : table) {
    const FARPROC function = FindExport(module, row.name);
    Store(row, function);
    if (!function && row.required) {
      if (lastError) *lastError = GetLastError();
      return false;
    }
  }
  return true;
}

ModuleHolder BindLibrary(const std::wstring& path, ExportTable table) {
  ModuleHolder module = Load(path);
  if (module && ResolveExportTable(module.Get(), table)) return module;

  const KeepLastError keepError;
  for (const ExportTableEntry& row : table) Store(row, nullptr);
  module.Reset();
  return {};
}

std::wstring SystemFolderPath(std::wstring_view name) {
  wchar_t folder[MAX_PATH];
  const UINT length = GetSystemDirectoryW(folder, std::size(folder));
  if (length >= std::size(folder)) return {};
  std::wstring path = JoinPath({folder, length}, name);
  if (path.size() >= MAX_PATH) path.clear();
  return path;
}

HMODULE GetSystemModuleHandle(const wchar_t* name) {
  const std::wstring path = SystemFolderPath(TextOrEmpty(name));
  return path.empty() ? nullptr : GetModuleHandleW(path.c_str());
}

ModuleHolder LoadSystemLibraryA(const char* name) {
  return Load(SystemFolderPath(AnsiToWide(TextOrEmpty(name))));
}

ModuleHolder LoadSystemDbghelp() { return Load(SystemFolderPath(L"DBGHELP.dll")); }

std::wstring GetModulePath(HMODULE module) {
  wchar_t buffer[kModulePathCapacity];
  const DWORD length = GetModuleFileNameW(module, buffer, std::size(buffer) - 1);
  return {buffer, length};
}

std::wstring GetHostFolder() {
  const std::wstring path = GetModulePath(nullptr);
  return path.substr(0, path.rfind(L'\\') + 1);
}

void GetModulePathAndName(HMODULE module, std::wstring& path, std::wstring& name) {
  path = GetModulePath(module);
  name = path.substr(path.rfind(L'\\') + 1);
}

}  // namespace vqsm
