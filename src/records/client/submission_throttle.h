/// Limits how many upstream documents leave in one period. Any thread may call it.
#pragma once

#include <cstdint>
#include <optional>

#include "host/util/critical_section.h"

namespace vqsm {

class SubmissionThrottle {
 public:
  /// Counts a submission; false when it is to be dropped.
  bool Admit(uint32_t limit, uint32_t periodMs);

 private:
  CriticalSection lock_;
  std::optional<uint32_t> windowStart_;
  uint64_t count_ = 0;
};

}  // namespace vqsm
