/// The reputation checker's reader/writer scheme. A reader never waits and makes no call into the
/// kernel; a writer waits for other writers, and then for the readers, but only so long. Any thread
/// may be either.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/util/scope_exit.h"
#include "host/util/timed_mutex.h"

namespace vqsm {

class CheckerGuard : Pinned {
 public:
  static constexpr uint32_t kWriterTimeoutMs = 5000;

  /// False when a writer holds the guard or waits for it.
  class Reader : Pinned {
   public:
    explicit Reader(CheckerGuard& guard);
    ~Reader();

    explicit operator bool() const { return admitted_; }

   private:
    CheckerGuard& guard_;
    bool admitted_ = false;
  };

  /// False when either wait has used up its half of the time.
  class Writer : Pinned {
   public:
    explicit Writer(CheckerGuard& guard, uint32_t timeoutMs = kWriterTimeoutMs);
    ~Writer();

    explicit operator bool() const { return held_; }

   private:
    CheckerGuard& guard_;
    TimedMutex::Hold turn_;
    bool held_ = false;
  };

 private:
  std::atomic<uint32_t> readers_ = 0;
  std::atomic<uint32_t> writers_ = 0;
  TimedMutex mutex_;
};

}  // namespace vqsm
