#include "host/util/module_exit.h"

#include <cstdint>

#include "host/util/libraries.h"
#include "host/util/ticks.h"

namespace vqsm {
namespace {

constexpr uint32_t kLeaveLimitMs = 30000;

/// True once the system has ended every other thread, wherever it stood.
bool IsProcessEnding() {
  BOOLEAN(WINAPI * shutdownInProgress)() = nullptr;
  const ExportTableEntry table[] = {{shutdownInProgress, "RtlDllShutdownInProgress"}};
  return ResolveExportTable(GetModuleHandleW(L"ntdll.dll"), table) && shutdownInProgress();
}

}  // namespace

[[gnu::used]] volatile LONG g_threadsInModule = 0;

void WaitForThreadsToLeave() {
  if (g_threadsInModule == 0 || IsProcessEnding()) return;
  const Deadline deadline = Deadline::After(kLeaveLimitMs);
  while (g_threadsInModule != 0 && !deadline.HasPassed()) Sleep(1);
}

}  // namespace vqsm
