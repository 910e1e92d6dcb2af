// Records that the database keeps in a damaged state.
#include "support/death.h"
#include "system/reputation/reputation_host.h"

namespace vqsm::test {
namespace {

struct Damage {
  const char* name;
  uint32_t property;
  const char* bytes;
};

class DamagedDigests : public testing::TestWithParam<Damage> {};

TEST_P(DamagedDigests, AreForgottenAndTheFileIsJudgedAsIfItWereNew) {
  const Damage& damage = GetParam();
  ReputationFolder service;
  service.SetReply(Sha1Of("evil"), R"({"gen_r":95,"infname":"Online.Evil"})");
  Put(L"evil.exe", "evil");
  const auto detects = [] {
    ReputationHost process;
    process.Start();
    return process.Scan().detections == Texts{"Online.Evil"};
  };
  EXPECT_EXIT_CODE(ExitProcess(detects() ? 0 : 1), 0);
  ASSERT_EQ(service.Queries().size(), 1U);

  service.DamageDigests(damage.property, damage.bytes);
  EXPECT_EXIT_CODE(ExitProcess(detects() ? 0 : 1), 0);
  EXPECT_EQ(service.Queries().size(), 2U) << "the stored answer outlived the damage";

  // The record was written anew, and sound.
  EXPECT_TRUE(detects());
  EXPECT_EQ(service.Queries().size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(EachDamage, DamagedDigests,
                         testing::Values(Damage{"Sha1OfZeros", 2, "zeroblob(20)"},
                                         Damage{"Sha1TooShort", 2, "randomblob(19)"},
                                         Damage{"Sha256OfZeros", 1, "zeroblob(32)"},
                                         Damage{"Sha256TooLong", 1, "randomblob(33)"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqsm::test
