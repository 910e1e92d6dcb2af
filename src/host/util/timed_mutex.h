/// A lock for which a thread waits only so long. Unlike the system's mutex it costs no call into
/// the kernel while it is free. It is not re-entrant.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "host/util/handles.h"
#include "host/util/scope_exit.h"
#include "host/util/ticks.h"

namespace vqsm {

class TimedMutex : Pinned {
 public:
  /// Holds the mutex until the scope ends; false when the time ran out first.
  class Hold : Pinned {
   public:
    Hold(TimedMutex& mutex, uint32_t timeoutMs) : mutex_(mutex), held_(mutex.Acquire(timeoutMs)) {}
    ~Hold() {
      if (held_) mutex_.Release();
    }

    explicit operator bool() const { return held_; }

   private:
    TimedMutex& mutex_;
    bool held_;
  };

  bool IsUsable() const { return static_cast<bool>(released_); }

 private:
  bool Acquire(uint32_t timeoutMs) {
    if (!taken_.exchange(true)) return true;
    const uint32_t start = GetTickCount();
    ++waiters_;
    const ScopeExit leave([this] { --waiters_; });
    while (taken_.exchange(true)) {
      const uint32_t waited = TicksSince(start);
      if (waited >= timeoutMs) return false;
      CheckWait(WaitForSingleObject(released_.Get(), timeoutMs - waited));
    }
    return true;
  }

  void Release() {
    taken_ = false;
    if (waiters_ != 0) CheckBool(SetEvent(released_.Get()));
  }

  std::atomic<bool> taken_ = false;
  std::atomic<uint32_t> waiters_ = 0;
  CheckedHandle released_{CreateAutoResetEvent()};
};

}  // namespace vqsm
