// A host that asks for a scan with little of its thread's stack left: short_stack_host LIBRARY
// ENGINE BASE-FOLDER TARGET. ENGINE is the scriptable one, to which every object is clean. Tests
// run a copy, because the dump is written beside the program.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "support/scriptable_engine/dispatch.h"
#include "vqsm/host.h"

extern "C" __declspec(dllexport) vqsm::test::EngineDispatch DispatchScriptableEngineCall;

uint32_t DispatchScriptableEngineCall(const wchar_t*, const char*, const uint32_t*) { return 1; }

namespace {

/// What the scan gets: far less than it needs, but enough to reach the library.
constexpr uintptr_t kStackLeft = 64 * 1024;

#define CALL(name, ...)                                                                       \
  reinterpret_cast<decltype(name)*>(reinterpret_cast<void*>(GetProcAddress(library, #name)))( \
      __VA_ARGS__, 0)

[[gnu::noinline]] void Scan(HMODULE library, const EngHostTaskRecord& task) {
  CALL(EngHostScanTask, &task, nullptr);
}

/// Takes all but `kStackLeft` of the stack's reserve before the call.
void ScanOnShortStack(HMODULE library, const EngHostTaskRecord& task) {
  MEMORY_BASIC_INFORMATION stack{};
  VirtualQuery(&stack, &stack, sizeof(stack));
  const uintptr_t available =
      reinterpret_cast<uintptr_t>(&stack) - reinterpret_cast<uintptr_t>(stack.AllocationBase);
  volatile char* taken = static_cast<char*>(__builtin_alloca(available - kStackLeft));
  taken[0] = 0;
  Scan(library, task);
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  HMODULE library = count == 5 ? LoadLibraryW(arguments[1]) : nullptr;
  if (!library) return 1;
  char target[MAX_PATH] = {};
  WideCharToMultiByte(CP_UTF8, 0, arguments[4], -1, target, sizeof(target), nullptr, nullptr);

  const EngHostCallbackTable callbacks{};
  const EngineLoadRecord engine{1, VQSM_ENGINE_KIND_FILE, 0, "Clean", arguments[2], arguments[3]};
  const EngHostTaskRecord task{.onDemand = {.type = VQSM_TASK_ON_DEMAND,
                                            .mustBeOne = {1, 1},
                                            .scanFlags = VQSM_SCAN_UTF8,
                                            .targetKind = VQSM_TARGET_FILE,
                                            .scanArchives = 1,
                                            .scanAllFiles = 1,
                                            .extensionsToScan = "",
                                            .extensionsToExclude = "",
                                            .targetsSize = sizeof(target),
                                            .targets = target}};
  CALL(EngHostSetNumericSetting, "ULFlags", 0x20);
  CALL(EngHostSetNumericSetting, "MaxArchiveNesting", UINT32_MAX);
  CALL(EngHostInitialize, &callbacks);
  CALL(EngHostLoadEngines, &engine, 1);
  ScanOnShortStack(library, task);
  return 0;
}
