#include "host/util/ticks.h"

#include <gtest/gtest.h>

#include "support/stopped_clocks.h"

namespace vqsm::test {
namespace {

TEST(Deadline, PassesOnTimeWhereverTheTickCountWraps) {
  const StoppedTicks ticks;
  for (const DWORD start : {0x0u, 0x7FFFFFF0u, 0xFFFFFF9Bu, 0xFFFFFFF0u}) {
    ticks.now = start;
    const Deadline limited = Deadline::After(100);
    const Deadline unlimited = Deadline::After(0);
    const Deadline distant = Deadline::After(0xFFFFFFFF);
    for (const DWORD elapsed : {0u, 100u, 101u, 0x90000000u}) {
      ticks.now = start + elapsed;
      EXPECT_EQ(limited.HasPassed(), elapsed > 100) << start << " + " << elapsed;
      EXPECT_FALSE(unlimited.HasPassed() || distant.HasPassed()) << start << " + " << elapsed;
    }
  }
}

}  // namespace
}  // namespace vqsm::test
