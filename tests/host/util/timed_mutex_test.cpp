#include "host/util/timed_mutex.h"

#include <thread>
#include <vector>

namespace vqsm {
namespace {

TEST(TimedMutex, AWaiterThatGivesUpLeavesTheHolderItsHold) {
  TimedMutex mutex;
  {
    const TimedMutex::Hold holder(mutex, 0);
    EXPECT_TRUE(holder);
    EXPECT_FALSE(TimedMutex::Hold(mutex, 20));
    EXPECT_FALSE(TimedMutex::Hold(mutex, 0));
  }
  EXPECT_TRUE(TimedMutex::Hold(mutex, 0));
}

TEST(TimedMutex, AdmitsOneThreadAtATimeAndWakesEveryWaiter) {
  TimedMutex mutex;
  std::atomic<int> inside = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < 300; ++round) {
        const TimedMutex::Hold hold(mutex, INFINITE);  // A lost wake-up hangs the test.
        EXPECT_TRUE(hold);
        EXPECT_EQ(++inside, 1);
        SwitchToThread();
        --inside;
      }
    });
  }
}

}  // namespace
}  // namespace vqsm
