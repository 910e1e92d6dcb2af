/// Spaces one task's progress reports by the setting `ProgressSendInterval`. It belongs to the
/// task's thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

#include "host/settings/settings.h"
#include "host/util/ticks.h"

namespace vqsm {

class ProgressThrottle {
 public:
  /// True when a report is due; the next interval then begins.
  bool Passes() {
    if (lastReport_ && TicksSince(*lastReport_) <= GetSettings().ProgressSendInterval) return false;
    lastReport_ = GetTickCount();
    return true;
  }

 private:
  std::optional<uint32_t> lastReport_;
};

}  // namespace vqsm
