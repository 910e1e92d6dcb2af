/// Checks of calls whose failure leaves the process unusable. Any thread may call them.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vqsm {

/// The exception that a failed check raises. It carries the arguments of `ReportCriticalError`
/// (value, line, name), then the last error and two zeros.
inline constexpr DWORD kCriticalErrorCode = 0xC0000001;

/// Raises `kCriticalErrorCode`, and ends the process should a handler continue it.
[[noreturn]] void ReportCriticalError(uint32_t value, const char* checkName, uint32_t line);

// Crash reports are sorted by `line`, so the checks that are known by a number pass their own.

inline void CheckBool(bool succeeded, uint32_t line = __builtin_LINE()) {
  if (!succeeded) ReportCriticalError(0, "CriticalErrorCheckBOOL", line);
}

/// Passes on the result of a wait that did not fail.
inline DWORD CheckWait(DWORD waitResult, uint32_t line = __builtin_LINE()) {
  if (waitResult == WAIT_FAILED) ReportCriticalError(waitResult, "CriticalErrorCheckWait", line);
  return waitResult;
}

inline void CheckNotNull(const void* pointer, uint32_t line = __builtin_LINE()) {
  if (!pointer) ReportCriticalError(0, "CriticalErrorCheckNULL", line);
}

/// Ends the process, after waiting for a dump that another thread is writing.
[[noreturn]] void TerminateSelf(uint32_t exitCode);

}  // namespace vqsm
