/// Loading DLLs and binding their exports at run time. Any thread may call these.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "host/util/handles.h"

namespace vqsm {

enum class Export : bool { Optional, Required };

/// One row of a binding table: where a function pointer goes, and the export's name or ordinal.
struct ExportTableEntry {
  template <typename Function>
  ExportTableEntry(Function*& pointer, const char* exportName, Export need = Export::Required)
      : destination(&pointer), name(exportName), required(need == Export::Required) {}

  void* destination;
  const char* name;  ///< `MAKEINTRESOURCEA(ordinal)` for an ordinal.
  bool required;
};

using ExportTable = std::span<const ExportTableEntry>;

/// Binds the rows in order, trying each name also with a leading underscore. Stops with false at
/// the first required export that is missing.
bool ResolveExportTable(HMODULE module, ExportTable table, DWORD* lastError = nullptr);

/// Loads the DLL at a full path and binds the table. On any failure, an empty path included,
/// nothing stays loaded and every pointer of the table is null.
ModuleHolder BindLibrary(const std::wstring& path, ExportTable table);

/// The full path of a file in the system folder; empty when there is none that fits `MAX_PATH`.
std::wstring SystemFolderPath(std::wstring_view name);
HMODULE GetSystemModuleHandle(const wchar_t* name);
ModuleHolder LoadSystemLibraryA(const char* name);
ModuleHolder LoadSystemDbghelp();

/// The full path of a module; null stands for the host's executable.
std::wstring GetModulePath(HMODULE module);
/// The folder of the host's executable, with its last backslash.
std::wstring GetHostFolder();
/// The full path and the file name of a module.
void GetModulePathAndName(HMODULE module, std::wstring& path, std::wstring& name);

}  // namespace vqsm
