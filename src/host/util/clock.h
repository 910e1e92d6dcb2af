/// The time of day and its texts. Any thread may ask.
#pragma once

#include <windows.h>

#include <bit>
#include <cstdint>
#include <string>

namespace vqsm {

inline constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000;

inline uint64_t FileTimeToUint64(FILETIME time) { return std::bit_cast<uint64_t>(time); }
inline FILETIME Uint64ToFileTime(uint64_t time) { return std::bit_cast<FILETIME>(time); }

SYSTEMTIME CurrentLocalTime();
SYSTEMTIME CurrentUtcTime();
/// Now, as a `FILETIME` in UTC.
uint64_t CurrentFileTime();
/// `CurrentFileTime` in decimal.
std::wstring FormatCurrentFileTime();
/// Such as "2001.02.03 04:05:06".
std::string FormatDottedTime(const SYSTEMTIME& time);
/// Such as "2001-02-03T04:05:06Z".
std::string FormatIsoUtcTime(const SYSTEMTIME& time);

/// The performance counter in whole seconds; 0 on a system without one.
uint64_t GetPerformanceCounterSeconds();

}  // namespace vqsm
