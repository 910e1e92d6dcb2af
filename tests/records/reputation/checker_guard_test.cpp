#include "records/reputation/checker_guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace vqsm {
namespace {

constexpr uint32_t kShortMs = 100;
constexpr uint32_t kPatientMs = 200'000;

TEST(CheckerGuard, AWriterShutsOutReadersAndOtherWritersUntilItLeaves) {
  CheckerGuard guard;
  {
    const CheckerGuard::Writer writer(guard);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(CheckerGuard::Reader(guard));
    EXPECT_FALSE(CheckerGuard::Writer(guard, kShortMs));
    EXPECT_FALSE(CheckerGuard::Reader(guard));
  }
  EXPECT_TRUE(CheckerGuard::Reader(guard));
  EXPECT_TRUE(CheckerGuard::Writer(guard, kShortMs));
}

TEST(CheckerGuard, AWriterThatGivesUpOnAReaderLeavesNoTrace) {
  CheckerGuard guard;
  {
    const CheckerGuard::Reader reader(guard);
    EXPECT_FALSE(CheckerGuard::Writer(guard, kShortMs));
    EXPECT_TRUE(CheckerGuard::Reader(guard));
  }
  EXPECT_TRUE(CheckerGuard::Writer(guard, kShortMs));
}

TEST(CheckerGuard, AWaitingWriterTurnsNewReadersAwayAndGoesOnWhenTheLastHasLeft) {
  CheckerGuard guard;
  std::optional<CheckerGuard::Reader> reader(std::in_place, guard);
  std::atomic<bool> written = false;
  std::thread writer([&] { written = static_cast<bool>(CheckerGuard::Writer(guard, kPatientMs)); });
  while (CheckerGuard::Reader(guard)) Sleep(1);
  EXPECT_FALSE(written);
  reader.reset();
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace vqsm
