// A host whose engine faults in its first scan: engine_fault_host LIBRARY ENGINE BASE-FOLDER
// TARGET. ENGINE is the scriptable one. Tests run a copy, because the dump is written beside the
// program.
#include <windows.h>

#include <cstring>
#include <string>

#include "support/scriptable_engine/dispatch.h"
#include "vqsm/host.h"

// Exported under its plain name, so that a DLL in this process can look it up in the program.
extern "C" __declspec(dllexport) vqsm::test::EngineDispatch DispatchScriptableEngineCall;

uint32_t DispatchScriptableEngineCall(const wchar_t*, const char* exportName, const uint32_t*) {
  // The trap raises an exception in the middle of the engine's scan call. Other exports answer 1,
  // so that loading gets as far as the scan.
  if (std::strcmp(exportName, "ZNA_ScanFileEx") == 0) __builtin_trap();
  return 1;
}

// Finds the function in the loaded library by name and takes its type from the header. The 0 at
// the end is passed as the last argument of each call.
#define CALL(name, ...)                                                                       \
  reinterpret_cast<decltype(name)*>(reinterpret_cast<void*>(GetProcAddress(library, #name)))( \
      __VA_ARGS__, 0)

// Needs exactly four arguments, since the count includes the program's name.
int wmain(int count, wchar_t** arguments) {
  HMODULE library = count == 5 ? LoadLibraryW(arguments[1]) : nullptr;
  if (!library) return 1;
  char target[MAX_PATH] = {};
  WideCharToMultiByte(CP_UTF8, 0, arguments[4], -1, target, sizeof(target), nullptr, nullptr);

  const EngHostCallbackTable callbacks{};
  const EngineLoadRecord engine{1, VQSM_ENGINE_KIND_FILE, 0, "Faulty", arguments[2], arguments[3]};
  // The target is UTF-8, as the flag says and the conversion above makes it. Its size is that of
  // the whole buffer, which is zero after the path.
  const EngHostTaskRecord task{.onDemand = {.type = VQSM_TASK_ON_DEMAND,
                                            .mustBeOne = {1, 1},
                                            .scanFlags = VQSM_SCAN_UTF8,
                                            .targetKind = VQSM_TARGET_FILE,
                                            .scanAllFiles = 1,
                                            .extensionsToScan = "",
                                            .extensionsToExclude = "",
                                            .targetsSize = sizeof(target),
                                            .targets = target}};
  CALL(EngHostInitialize, &callbacks);
  CALL(EngHostLoadEngines, &engine, 1);
  // The fault is expected in here, so an exit code of 0 means that the process outlived it.
  CALL(EngHostScanTask, &task, nullptr);
  return 0;
}
