/// The library's lock. It is re-entrant; hold it through `std::lock_guard` or `std::unique_lock`.
#pragma once

#include <windows.h>

#include <mutex>

#include "host/util/scope_exit.h"

namespace vqsm {

class CriticalSection : Pinned {
 public:
  CriticalSection() { InitializeCriticalSectionAndSpinCount(&section_, kSpinCount); }
  ~CriticalSection() { DeleteCriticalSection(&section_); }

  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }

 private:
  /// Most locks are held for a few instructions, far less than a trip into the kernel takes.
  static constexpr DWORD kSpinCount = 1000;

  CRITICAL_SECTION section_;
};

}  // namespace vqsm
