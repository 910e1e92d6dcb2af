#include "host/util/perf_timer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "support/import_patch.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

class PerfTimers : public ::testing::Test {
 protected:
  PerfTimers() { GetSettings().performanceFrequency = 1'000'000; }

  static BOOL WINAPI ReadClock(LARGE_INTEGER* now) {
    now->QuadPart = microseconds_;
    return TRUE;
  }

  static bool IsLibraryLoaded() { return GetModuleHandleW(L"ctrperf.dll") != nullptr; }

  static inline int64_t microseconds_ = 0xFFFFFF00;
  ImportPatch<decltype(ReadClock)> clock_{"QueryPerformanceCounter", &ReadClock};
};

TEST_F(PerfTimers, TruncateToMillisecondsAndAccumulateOnce) {
  std::atomic<int32_t> total = 10;
  {
    PerfTimer timer(kNoPerfCounter, &total);
    microseconds_ += 900;
    EXPECT_EQ(timer.ElapsedMs(), 0);
    microseconds_ += 600;
    timer.Stop();
  }
  EXPECT_EQ(total, 11);

  const PerfTimer timer;
  microseconds_ += 5'000'000'000;
  EXPECT_EQ(timer.ElapsedMs(), 5'000'000);
  GetSettings().performanceFrequency = 0;
  EXPECT_EQ(timer.ElapsedMs(), 0);
}

TEST_F(PerfTimers, ReachTheCounterLibraryInTheBaseFolder) {
  GetSettings().NeedLoadingPerfMon = 1;
  SetBaseFolder(TestBinaryPath());
  CountPerfEvent();
  for (const PerfCounter counter : {kNoPerfCounter, PerfCounter{3}}) {
    const PerfTimer timer(counter);
    microseconds_ += 42'000;
  }
  ASSERT_TRUE(IsLibraryLoaded());
  const auto read = RealFunction<uint32_t WINAPI(uint32_t)>(L"ctrperf", "ReadCounterValue");
  EXPECT_EQ(read(kNoPerfCounter), 1u);
  EXPECT_EQ(read(3), 42u);
}

TEST_F(PerfTimers, LibraryIsNotLoadedByDefault) {
  SetBaseFolder(TestBinaryPath());
  CountPerfEvent();
  EXPECT_FALSE(IsLibraryLoaded());
}

TEST_F(PerfTimers, LibraryIsNeitherSearchedForNorTriedTwice) {
  GetSettings().NeedLoadingPerfMon = 1;
  CountPerfEvent();  // No base folder yet; the search path would find it beside this program.
  SetBaseFolder(TestBinaryPath());
  CountPerfEvent();
  EXPECT_FALSE(IsLibraryLoaded());
}

}  // namespace
}  // namespace vqsm::test
