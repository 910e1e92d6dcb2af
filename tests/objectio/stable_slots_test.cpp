#include "objectio/stable_slots.h"

#include <memory>

#include <gtest/gtest.h>

namespace vqsm::test {
namespace {

constexpr uint32_t kMostSlots = 1U << 20;

TEST(StableSlots, HoldsAMebiSlotsAndRefusesTheNextWithoutChangingAny) {
  auto slots = std::make_unique<StableSlots<uint32_t>>();
  for (uint32_t number = 0; number < kMostSlots; ++number) {
    ASSERT_TRUE(slots->Append(number + 7)) << number;
  }
  EXPECT_FALSE(slots->Append(1));
  EXPECT_EQ(slots->Size(), kMostSlots);
  for (const uint32_t number : {0U, 255U, 256U, kMostSlots - 1}) {
    EXPECT_EQ(slots->Read(number, [](uint32_t slot) { return slot; }), number + 7);
  }

  slots->Clear();
  EXPECT_EQ(slots->Size(), 0U);
  ASSERT_TRUE(slots->Append(3));
  EXPECT_EQ((*slots)[0], 3U);
}

}  // namespace
}  // namespace vqsm::test
