/*
 * Loads an engine DLL by itself, checks its exports, agrees on an interface version, and starts
 * and stops it once. The engine gets a table of host services that can read files and refuses the
 * rest. Each step relies on the one before: the current directory is set before the load, and the
 * export check lets the later calls go without null tests.
 */
#include "engine_trial.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <bit>
#include <stdexcept>
#include <string>

#include "console.h"
#include "module.h"
#include "paths.h"
#include "vqsm/engine.h"

namespace vqscan {
namespace {

constexpr const char* kRequiredExports[] = {"ZNA_GetModuleInformation", "ZNA_Initialize",
                                            "ZNA_Uninitialize",         "ZNA_ScanFile",
                                            "ZNA_ScanBootBlock",        "ZNA_ScanMemory",
                                            "ZNA_ValidateDatabases",    "ZNA_ReloadDatabases",
                                            "ZNA_AutoReloadOn",         "ZNA_AutoReloadOff",
                                            "ZNA_CustomSettings",       "ZNA_ReportScanningStatus"};

// Stands in for services with other parameters: under cdecl the caller removes the arguments, so a
// function that takes none can ignore them.
uint32_t VQSM_CDECL RefuseService() { return 0; }

uint32_t VQSM_STDCALL IgnoreMessage(uint16_t, uint32_t, uint32_t, const char*, uint32_t) {
  return 1;
}

/// Enough for an engine to read its databases; every other service fails.
ZnaHostServices ReadOnlyServices() {
  // One slot for the count, then one for each service. `std::bit_cast` compiles only if this array
  // and `ZnaHostServices` have the same size.
  std::array<decltype(&RefuseService), 1 + VQSM_HOST_SERVICE_COUNT> refusals;
  refusals.fill(RefuseService);
  auto services = std::bit_cast<ZnaHostServices>(refusals);
  // Overwrites the first slot, which `fill` had set to a function's address.
  services.count = VQSM_HOST_SERVICE_COUNT;
  // The handle is a C runtime file descriptor, which the services below take back. A failed
  // `_open` gives -1, so the engine sees 0xFFFFFFFF. The mode that the engine asks for is ignored.
  services.openFile = [](uint32_t, const char* name, uint32_t, uint32_t) -> uint32_t {
    return _open(name, _O_RDONLY | _O_BINARY);
  };
  services.readFile = [](uint32_t file, void* buffer, uint32_t size, uint32_t* count) -> uint32_t {
    // At the end of the file `_read` gives 0, which counts as success with no bytes; -1 gives a
    // count of 0 and failure.
    const int result = _read(file, buffer, size);
    *count = std::max(result, 0);
    return result >= 0;
  };
  services.closeFile = [](uint32_t file) -> uint32_t { return _close(file) == 0; };
  services.getFileSize = [](uint32_t file) -> uint32_t { return _filelength(file); };
  services.getFileSize64 = [](uint32_t file) -> uint64_t { return _filelengthi64(file); };
  services.tellFile = [](uint32_t file) -> uint32_t { return _tell(file); };
  services.tellFile64 = [](uint32_t file) -> uint64_t { return _telli64(file); };
  services.seekFile = [](uint32_t file, int32_t offset, uint32_t origin) -> uint32_t {
    return _lseek(file, offset, origin);
  };
  services.seekFile64 = [](uint32_t file, int64_t offset, uint32_t origin) -> uint64_t {
    return _lseeki64(file, offset, origin);
  };
  return services;
}

template <typename Function>
Function* FindExport(const Module& engine, const std::string& name) {
  auto* function = engine.Find<Function>(name);
  // Some DLLs export cdecl functions under their decorated name, with a leading underscore.
  return function ? function : engine.Find<Function>('_' + name);
}

void TellFolder(const Module& engine, const std::filesystem::path& folder) {
  if (auto* wide = FindExport<ZNA_SetProgramDirectoryW_t>(engine, "ZNA_SetProgramDirectoryW")) {
    wide(folder.c_str());
  } else if (auto* ansi =
                 FindExport<ZNA_SetProgramDirectory_t>(engine, "ZNA_SetProgramDirectory")) {
    // The narrow variant gets the current directory, not `folder`; the two agree because
    // `TryEngine` has just changed to that folder. An engine with neither export is told nothing.
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    ansi(current);
  }
}

bool AgreeOnInterface(const Module& engine) {
  // Static, so the table is still there if the engine keeps the pointer and uses it in
  // `ZNA_Initialize`, after this function has returned.
  static const ZnaHostServices services = ReadOnlyServices();
  auto* describe = FindExport<ZNA_GetModuleInformation_t>(engine, "ZNA_GetModuleInformation");
  ZnaModuleInformation current{.size = sizeof(current)};
  ZnaModuleInformation old{.size = VQSM_MODULE_INFORMATION_SIZE_OLD};
  // The older version, with its own structure size, is tried only when the engine turns down the
  // current one.
  return describe(VQSM_ENGINE_INTERFACE_VERSION, &current, &services, IgnoreMessage) ||
         describe(VQSM_ENGINE_INTERFACE_VERSION_OLD, &old, &services, IgnoreMessage);
}

}  // namespace

void TryEngine(const std::filesystem::path& dll) {
  const auto fault = [&](const std::string& what) {
    return std::runtime_error("the engine " + ToUtf8(dll.native()) + ' ' + what);
  };
  if (KindOf(dll) != PathKind::File) throw fault("does not exist");
  // `MAX_PATH` (260) includes the terminating null, so 259 characters is the longest path
  // accepted.
  if (dll.native().size() >= MAX_PATH) throw fault("has too long a path");

  SetCurrentDirectoryW(dll.parent_path().c_str());
  const Module engine(dll);
  for (const std::string name : kRequiredExports) {
    if (!FindExport<void>(engine, name)) throw fault("lacks the export " + name);
  }
  TellFolder(engine, dll.parent_path());
  if (!AgreeOnInterface(engine)) throw fault("has an unknown interface version");
  // On failure the exception skips `ZNA_Uninitialize`, and `Module` unloads the DLL.
  if (!FindExport<ZNA_Initialize_t>(engine, "ZNA_Initialize")()) {
    throw fault("does not start; are its signature files beside it, and well-formed?");
  }
  FindExport<ZNA_Uninitialize_t>(engine, "ZNA_Uninitialize")();
}

}  // namespace vqscan
