/// Intervals and deadlines on the 32-bit tick count, right also when the count wraps. Any thread
/// may ask.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vqsm {

/// Milliseconds since `tick`, a value of `GetTickCount`.
inline uint32_t TicksSince(uint32_t tick) { return GetTickCount() - tick; }

class Deadline {
 public:
  /// A deadline that never passes.
  Deadline() = default;

  /// A deadline `limitMs` from now; none for a limit of 0.
  static Deadline After(uint32_t limitMs) {
    Deadline deadline;
    deadline.limitMs_ = limitMs;
    if (limitMs != 0) deadline.start_ = GetTickCount();
    return deadline;
  }

  bool HasPassed() const { return limitMs_ != 0 && TicksSince(start_) > limitMs_; }

 private:
  uint32_t start_ = 0;
  uint32_t limitMs_ = 0;
};

}  // namespace vqsm
