#include "host/crash/critical_error.h"

#include <windows.h>

#include <iterator>

#include "host/crash/dump_in_progress.h"

namespace vqsm {
namespace {

[[noreturn]] void EndProcess(uint32_t exitCode) {
  TerminateProcess(GetCurrentProcess(), exitCode);
  ExitProcess(exitCode);  // Reached only when something has intercepted the call above.
}

}  // namespace

void ReportCriticalError(uint32_t value, const char* checkName, uint32_t line) {
  const DWORD lastError = GetLastError();
  WaitWhileDumpInProgress();
  const ULONG_PTR parameters[] = {value,     line, reinterpret_cast<ULONG_PTR>(checkName),
                                  lastError, 0,    0};
  RaiseException(kCriticalErrorCode, 0, std::size(parameters), parameters);
  EndProcess(0);
}

void TerminateSelf(uint32_t exitCode) {
  WaitWhileDumpInProgress();
  EndProcess(exitCode);
}

}  // namespace vqsm
