// A host that asks for a scan with little of its thread's stack left: short_stack_host LIBRARY
// ENGINE BASE-FOLDER TARGET [SYSTEM-ENGINE]. ENGINE is the scriptable one, to which every object
// is clean. With SYSTEM-ENGINE, a copy of it with the system-scan exports, the scan is asked for as
// that engine asks, through the callback that the library lends it, not through an export. Tests
// run a copy, because the dump is written beside the program.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "support/scriptable_engine/dispatch.h"
#include "vqsm/host.h"
#include "vqsm/system_engine.h"

extern "C" __declspec(dllexport) vqsm::test::EngineDispatch DispatchScriptableEngineCall;

namespace {

KmtHostCallbacks g_lent{};  ///< What the system engine was given.

}  // namespace

uint32_t DispatchScriptableEngineCall(const wchar_t*, const char* exportName,
                                      const uint32_t* arguments) {
  if (std::string_view(exportName) == "KMT_Initialize") {
    g_lent = *reinterpret_cast<const KmtHostCallbacks*>(arguments[0]);
  }
  return 1;
}

namespace {

/// What the scan gets: far less than it needs, but enough to reach the library.
constexpr uintptr_t kStackLeft = 64 * 1024;

#define CALL(name, ...)                                                                       \
  reinterpret_cast<decltype(name)*>(reinterpret_cast<void*>(GetProcAddress(library, #name)))( \
      __VA_ARGS__, 0)

uint32_t VQSM_CDECL IgnoreResult(uint32_t, uint32_t, uint32_t, const char*, void*) { return 1; }

struct Request {
  HMODULE library;
  const EngHostTaskRecord* task;
  const wchar_t* target;  ///< Set when the system engine asks.
};

[[gnu::noinline]] void Scan(const Request& request) {
  if (request.target) {
    const KmtRequestContext context{sizeof(context), VQSM_KMT_CONTEXT_ARCHIVES};
    g_lent.scanTarget(request.target, VQSM_KMT_REQUEST_EVERY_ENGINE, &context, 0, IgnoreResult,
                      nullptr);
    return;
  }
  const HMODULE library = request.library;
  CALL(EngHostScanTask, request.task, nullptr);
}

/// Takes all but `kStackLeft` of the stack's reserve before the call.
void ScanOnShortStack(const Request& request) {
  MEMORY_BASIC_INFORMATION stack{};
  VirtualQuery(&stack, &stack, sizeof(stack));
  const uintptr_t available =
      reinterpret_cast<uintptr_t>(&stack) - reinterpret_cast<uintptr_t>(stack.AllocationBase);
  volatile char* taken = static_cast<char*>(__builtin_alloca(available - kStackLeft));
  taken[0] = 0;
  Scan(request);
}

}  // namespace

int wmain(int count, wchar_t** arguments) {
  HMODULE library = count == 5 || count == 6 ? LoadLibraryW(arguments[1]) : nullptr;
  if (!library) return 1;
  char target[MAX_PATH] = {};
  WideCharToMultiByte(CP_UTF8, 0, arguments[4], -1, target, sizeof(target), nullptr, nullptr);

  const EngHostCallbackTable callbacks{};
  const EngineLoadRecord engines[] = {
      {1, VQSM_ENGINE_KIND_FILE, 0, "Clean", arguments[2], arguments[3]},
      {VQSM_ENGINE_ID_SYSTEM, VQSM_ENGINE_KIND_SYSTEM, 0, "System", count == 6 ? arguments[5] : L"",
       arguments[3]}};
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
  CALL(EngHostLoadEngines, engines, count == 6 ? 2 : 1);
  if (count == 6 && !g_lent.scanTarget) return 1;
  ScanOnShortStack({library, &task, count == 6 ? arguments[4] : nullptr});
  return 0;
}
