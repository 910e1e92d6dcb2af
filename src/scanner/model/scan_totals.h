/// The scanner manager's totals that reputation and upstream code reads, from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace vqsm {

struct ScanTotals {
  std::atomic<uint32_t> filesScanned = 0;
  std::atomic<uint32_t> filesDetected = 0;
  std::atomic<uint32_t> engineLoadTick = 0;  ///< When engines were last loaded; 0 before that.
};

inline constinit ScanTotals g_scanTotals;

}  // namespace vqsm
