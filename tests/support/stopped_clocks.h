/// Clocks that stand still for one module, by default the test program with the library code that
/// is linked into it. Each shows its `now`, which a test moves while no other thread reads it.
#pragma once

#include <windows.h>

#include <bit>
#include <cstdint>

#include "support/import_patch.h"

namespace vqsm::test {

class StoppedTicks {
 public:
  explicit StoppedTicks(HMODULE module = GetModuleHandleW(nullptr))
      : patch_(module, "GetTickCount", &Read) {}

  static inline DWORD now = 0;

 private:
  static DWORD WINAPI Read() { return now; }

  ImportPatch<decltype(Read)> patch_;
};

class StoppedFileTime {
 public:
  static inline uint64_t now = 0;

 private:
  static void WINAPI Read(FILETIME* time) { *time = std::bit_cast<FILETIME>(now); }

  ImportPatch<decltype(Read)> patch_{"GetSystemTimeAsFileTime", &Read};
};

class StoppedCalendar {
 public:
  /// `function` is "GetLocalTime" or "GetSystemTime".
  StoppedCalendar(const char* function, const SYSTEMTIME& time) : patch_(function, &Read) {
    now = time;
  }

  static inline SYSTEMTIME now{};

 private:
  static void WINAPI Read(SYSTEMTIME* time) { *time = now; }

  ImportPatch<decltype(Read)> patch_;
};

}  // namespace vqsm::test
