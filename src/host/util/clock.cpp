#include "host/util/clock.h"

#include <windows.h>

#include "host/settings/settings.h"
#include "host/util/text.h"

namespace vqsm {

SYSTEMTIME CurrentLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now;
}

SYSTEMTIME CurrentUtcTime() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return now;
}

uint64_t CurrentFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeToUint64(now);
}

std::wstring FormatCurrentFileTime() { return std::to_wstring(CurrentFileTime()); }

std::string FormatDottedTime(const SYSTEMTIME& time) {
  return FormatString("%04d.%02d.%02d %02d:%02d:%02d", time.wYear, time.wMonth, time.wDay,
                      time.wHour, time.wMinute, time.wSecond);
}

std::string FormatIsoUtcTime(const SYSTEMTIME& time) {
  return FormatString("%04d-%02d-%02dT%02d:%02d:%02dZ", time.wYear, time.wMonth, time.wDay,
                      time.wHour, time.wMinute, time.wSecond);
}

uint64_t GetPerformanceCounterSeconds() {
  const uint64_t frequency = GetSettings().performanceFrequency;
  LARGE_INTEGER counter;
  if (frequency == 0 || !QueryPerformanceCounter(&counter)) return 0;
  return counter.QuadPart / frequency;
}

}  // namespace vqsm
