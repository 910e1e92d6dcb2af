/// Timing for the product's performance counters. Any thread may use it.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/util/scope_exit.h"

namespace vqsm {

/// The handle of a counter of `ctrperf.dll`. This library creates none, so its sites pass 0.
using PerfCounter = uint32_t;
inline constexpr PerfCounter kNoPerfCounter = 0;

/// Adds 1 to a counter when the counter library is loaded.
void CountPerfEvent(PerfCounter counter = kNoPerfCounter);

/// Runs from its construction, and stops at the latest when it is destroyed.
class PerfTimer : Pinned {
 public:
  explicit PerfTimer(PerfCounter counter = kNoPerfCounter,
                     std::atomic<int32_t>* accumulator = nullptr);
  ~PerfTimer() { Stop(); }

  int32_t ElapsedMs() const;
  /// Adds the elapsed time to the counter and the accumulator, once.
  void Stop();

 private:
  int64_t start_;
  PerfCounter counter_;
  std::atomic<int32_t>* accumulator_;
};

}  // namespace vqsm
