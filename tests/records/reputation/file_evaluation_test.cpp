#include <cstdlib>

#include "host/util/program_heap.h"
#include "records/reputation/checker_fixture.h"
#include "records/reputation/sliding_buffer.h"
#include "support/import_patch.h"
#include "support/sliding_engine.h"

namespace vqsm::test {
namespace {

constexpr EngineId kSlidingId = 77;
constexpr uint32_t kFail = SlidingScript::kFail;

size_t g_refusedSize = 0;  ///< The one size of block that `RefuseOneSize` does not allocate.

void* RefuseOneSize(size_t size) {
  if (size == g_refusedSize + ProgramHeap::kBlockOverhead) return nullptr;
  return RealFunction<decltype(std::malloc)>(L"msvcrt", "malloc")(size);
}

class Sliding : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    script_.emplace(NewEngine(kSlidingId, SlidingScript::Exports()));
    EXPECT_FALSE(RegisterLast()) << "it has no white list";
    ASSERT_TRUE(checker_.HasSlidingBufferEngine());
    service_.SetReply("*", R"({"gen_r":1})");
  }

  Evaluation Evaluate(bool forced = false, FileState state = FileState::Pipeline) {
    return checker_.EvaluateFile(state, subject_, forced, findings_);
  }

  std::optional<SlidingScript> script_;
};

TEST_F(Sliding, RepliesDecideTheWindowsTheDigestAndTheAnswer) {
  using enum Evaluation;
  const struct {
    size_t kib;
    std::vector<uint32_t> replies;
    Texts calls;
    Evaluation answer;
    bool hashed;
  } cases[] = {
      {40, {0x12}, {"first 0+40", "final"}, Clean, true},
      {200, {0x1}, {"first 0+64", "later 64+136", "final"}, Clean, true},
      {576, {0x1}, {"first 0+64", "later 64+512", "final"}, Clean, true},
      {1024, {0x12}, {"first 0+64", "final"}, Clean, true},
      {1200, {0x1, 0x0}, {"first 0+64", "later 64+512", "final"}, Clean, true},
      {2300, {0x400A}, {"first 0+64", "final"}, Clean, true},
      {200, {0x8A}, {"first 0+64", "final"}, Clean, true},
      {200, {0x3}, {"first 0+64", "final"}, NotClean, false},
      {40, {0x2}, {"first 0+40", "final"}, NotClean, false},
      {200, {0x1, 0xE}, {"first 0+64", "later 64+136", "final"}, Clean, false},
      {200, {0x4}, {"first 0+64", "final"}, Clean, true},
      {200, {0x1, kFail | 0x6}, {"first 0+64", "later 64+136", "final"}, NoDecision, false},
      {200, {kFail | 0x6}, {"first 0+64", "final"}, Clean, true},
  };
  for (const auto& [kib, replies, calls, answer, hashed] : cases) {
    SCOPED_TRACE(testing::Message() << kib << " KiB, " << std::hex << replies.back());
    const std::string content = PatternOfSize(kib * kKiB);
    const size_t queries = service_.Queries().size();
    Begin(content);
    script_->Reply(replies);
    EXPECT_EQ(Evaluate(), answer);
    EXPECT_EQ(script_->calls, calls);
    EXPECT_TRUE(content.starts_with(script_->shown));
    EXPECT_EQ(StoredSha1(), hashed ? Sha1Of(content) : "");
    EXPECT_EQ(service_.Queries().size() - queries, hashed ? 1U : 0U);
  }
}

TEST_F(Sliding, FiveBytesAreKnownGoodWithoutTheEngine) {
  script_->Reply({0x2});
  Begin("12345");
  EXPECT_EQ(Evaluate(), Evaluation::Clean);
  EXPECT_EQ(findings_.engineId, kSlidingId);
  EXPECT_EQ(findings_.verdict, Verdict{0});
  EXPECT_EQ(findings_.digest, std::vector<uint8_t>(32));
  EXPECT_EQ(script_->calls, Texts{});
  Begin("123456");
  EXPECT_EQ(Evaluate(), Evaluation::NotClean);
}

TEST_F(Sliding, TheRecheckCallAddsItsFlags) {
  script_->Reply({0x42});
  script_->recheckFlags = 0x4;
  Begin("content");
  EXPECT_EQ(Evaluate(), Evaluation::Clean);
  EXPECT_EQ(script_->calls, (Texts{"first 0+1", "final", "recheck"}));
}

TEST_F(Sliding, TheTypeGoesIntoTheRequestAndIntoTheMarkOfAnUnsettledContent) {
  service_.SetReply("*", R"({"gen_r":50})");
  script_->Reply({0x40A});
  script_->typeText = "123456789";
  Begin("content");
  hive_.SetValue<uint32_t>(record_, HiveRecordPropertyId::UpstreamPayload, 1);
  EXPECT_EQ(Evaluate(), Evaluation::NotClean);
  EXPECT_EQ(request_.objectType, 0xCBF43926);  // The standard's check value.
  EXPECT_TRUE(request_.skipMembers);
  EXPECT_FALSE(hive_.GetValue<uint32_t>(record_, HiveRecordPropertyId::UpstreamPayload));
  using Mark = std::array<uint32_t, 3>;
  EXPECT_EQ(hive_.GetValue<Mark>(hive_.OpenContentRecordForFile(record_),
                                 HiveRecordPropertyId::ContentScanMark),
            (Mark{0xCBF43926, 0, 0}));

  service_.SetReply("*", R"({"gen_r":50,"upstr":{}})");
  Begin("wanted upstream");
  hive_.SetValue<uint32_t>(record_, HiveRecordPropertyId::UpstreamPayload, 1);
  Evaluate();
  EXPECT_TRUE(hive_.GetValue<uint32_t>(record_, HiveRecordPropertyId::UpstreamPayload));
}

TEST_F(Sliding, OnlyACleanOrMaliciousStoredAnswerSparesTheEngine) {
  for (const auto& [rating, shown] : {std::pair{9, false}, {50, true}, {95, false}}) {
    Begin("content");
    hive_.SetReputationInfo(record_, {.genR = rating}, 0);
    script_->Reply({0xA});
    EXPECT_EQ(Evaluate(), rating == 9 ? Evaluation::Clean : Evaluation::NotClean);
    EXPECT_EQ(!script_->calls.empty(), shown) << rating;
  }
  EXPECT_EQ(service_.Queries(), Texts{});
}

TEST_F(Sliding, TheSizeLimitHoldsOnlyForAnUnforcedFileOfThePipeline) {
  const std::string content = PatternOfSize(100 * kKiB);
  settings_.MaxULFileSize = content.size() - 1;
  script_->Reply({0xA});
  Begin(content);
  EXPECT_EQ(Evaluate(), Evaluation::NotClean);
  EXPECT_EQ(StoredSha1(), "");
  EXPECT_EQ(Evaluate(false, FileState::ContainerMember), Evaluation::Clean);

  script_->Reply({0x2});  // A forced evaluation asks all the same.
  Begin(content);
  EXPECT_EQ(Evaluate(/*forced=*/true), Evaluation::Clean);
  EXPECT_EQ(service_.Queries(),
            (Texts{"single 1 25000 " + Sha1Of(content), "async 129 500 " + Sha1Of(content)}));
}

TEST_F(Sliding, WithoutARecordOnlyAForcedEvaluationDecides) {
  Begin("content");
  record_->Close();
  EXPECT_EQ(Evaluate(), Evaluation::NoDecision);
  EXPECT_EQ(Evaluate(/*forced=*/true), Evaluation::Clean);
}

TEST_F(Sliding, ReplyFlagsAskForSignatureChecks) {
  std::vector<uint32_t> asked;
  NewEngine(8, EngineExports::Usual().With(
                   {"VQE_CheckFileInWhiteList", "VQE_IsSignatureVerificationSupported"}))
      .On<VQE_CheckFileInWhiteList_t>("VQE_CheckFileInWhiteList",
                                      [&](const char*, uint32_t, uint32_t flags,
                                          ZnaWhiteListResult*) { asked.push_back(flags); });
  ASSERT_TRUE(RegisterLast());
  Begin("content");
  for (const uint32_t flags : {0x2, 0x1002, 0x2002, 0x300A, 0x4002}) {
    script_->Reply({flags});
    EXPECT_EQ(Evaluate(), (flags & 0x3000) ? Evaluation::Clean : Evaluation::NotClean);
  }
  EXPECT_EQ(Evaluate(/*forced=*/true), Evaluation::Clean);
  EXPECT_EQ(asked, (std::vector<uint32_t>{16, 32, 48, 48}));
  EXPECT_EQ(service_.Queries(), Texts{});
}

TEST_F(Sliding, OtherTasksThanOnDemandOnesLetTheEngineStopTheHashing) {
  Begin(PatternOfSize(1200 * kKiB));
  HiveFileHashes hashes;
  CFileHashBuilder builder(hashes);
  SlidingBufferJob job{object_, 1200 * kKiB, FileState::Pipeline, false, TaskType::Hips};
  script_->Reply({0x8A});
  EXPECT_EQ(EvaluateWithSlidingBuffer(plugins_[0], job, builder).bytesRead, 64 * kKiB);
  EXPECT_FALSE(hashes.sha1.valid);

  job.requestFlags |= 0x4;
  script_->Reply({0x81});
  EvaluateWithSlidingBuffer(plugins_[0], job, builder);
  EXPECT_EQ(script_->calls, (Texts{"first 0+64", "later 64+1024", "later 1088+112", "final"}));
  EXPECT_FALSE(hashes.sha1.valid);
}

TEST_F(Sliding, AFileThatEndsEarlyGetsNoDigestAndIsNeverClean) {
  // Once in the engine's own loop, and once in the rest that is read for the digest alone.
  for (const uint32_t flags : {0xA, 0x400A}) {
    Begin(PatternOfSize(3000 * kKiB));
    engines_[0].On<VQE_SlidingBufferHandler_t>(
        "VQE_SlidingBufferHandler", [&](const SlidingBufferRequest*, SlidingBufferReply* reply) {
          WriteTestFile(path_, PatternOfSize(2000 * kKiB));
          reply->flags = flags;
        });
    EXPECT_EQ(Evaluate(), Evaluation::NotClean);
    EXPECT_EQ(StoredSha1(), "");
  }
  EXPECT_EQ(service_.Queries(), Texts{});
}

TEST_F(Sliding, AWindowThatCannotBeAllocatedFailsOnlyTheFile) {
  // The engine's windows, and the blocks in which the rest is read for the digest alone.
  const struct {
    size_t refused;
    uint32_t reply;
    Texts calls;
  } cases[] = {{512 * kKiB, 0x1, {"final"}}, {1024 * kKiB, 0x400A, {"first 0+64", "final"}}};
  const std::string content = PatternOfSize(2300 * kKiB);
  for (const auto& [refused, reply, calls] : cases) {
    SCOPED_TRACE(refused);
    Begin(content);
    script_->Reply({reply});
    g_refusedSize = refused;
    {
      const ImportPatch patch("malloc", &RefuseOneSize);
      EXPECT_EQ(Evaluate(), Evaluation::NotClean);
    }
    EXPECT_EQ(script_->calls, calls);
    EXPECT_EQ(StoredSha1(), "");
  }
  EXPECT_EQ(service_.Queries(), Texts{});
}

}  // namespace
}  // namespace vqsm::test
