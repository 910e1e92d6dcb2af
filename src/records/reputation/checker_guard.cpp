/*
 * Keeps readers and a writer apart with two counters. Each side raises its own counter before the
 * deciding look at the other's, so two that arrive together cannot both miss each other. A waiting
 * writer's count already turns new readers away.
 */
#include "records/reputation/checker_guard.h"

#include <windows.h>

namespace vqsm {
namespace {

constexpr uint32_t kPollStepMs = 25;

}  // namespace

CheckerGuard::Reader::Reader(CheckerGuard& guard) : guard_(guard) {
  if (guard_.writers_ != 0) return;
  ++guard_.readers_;
  // A writer may have come in between, and seen no reader.
  admitted_ = guard_.writers_ == 0;
  if (!admitted_) --guard_.readers_;
}

CheckerGuard::Reader::~Reader() {
  if (admitted_) --guard_.readers_;
}

CheckerGuard::Writer::Writer(CheckerGuard& guard, uint32_t timeoutMs)
    : guard_(guard), turn_(guard.mutex_, timeoutMs / 2) {
  if (!turn_) return;
  ++guard_.writers_;
  for (uint32_t waited = 0; guard_.readers_ != 0; waited += kPollStepMs) {
    // With 5000 ms in all, this gives up after 100 sleeps of 25 ms.
    if (waited >= timeoutMs / 2) {
      --guard_.writers_;
      return;
    }
    Sleep(kPollStepMs);
  }
  held_ = true;
}

CheckerGuard::Writer::~Writer() {
  if (held_) --guard_.writers_;
}

}  // namespace vqsm
