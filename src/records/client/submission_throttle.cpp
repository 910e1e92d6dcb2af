#include "records/client/submission_throttle.h"

#include <mutex>

#include "host/util/ticks.h"

namespace vqsm {

bool SubmissionThrottle::Admit(uint32_t limit, uint32_t periodMs) {
  const std::lock_guard lock(lock_);
  ++count_;
  if (!windowStart_) windowStart_ = GetTickCount();
  if (TicksSince(*windowStart_) < periodMs) return count_ <= limit;
  // This submission is the first of the next window, whose clock starts with the one after it.
  count_ = 1;
  windowStart_.reset();
  return true;
}

}  // namespace vqsm
