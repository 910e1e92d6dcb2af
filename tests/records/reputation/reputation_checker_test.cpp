#include "records/reputation/checker_fixture.h"

namespace vqsm::test {
namespace {

const EngineExports kWhiteList = EngineExports::Usual().With({"VQE_CheckFileInWhiteList"});
const EngineExports kVerifier = kWhiteList.With({"VQE_IsSignatureVerificationSupported"});

class WhiteList : public CheckerTest {
 protected:
  /// The engine notes its id and the flags of each question, and vouches when it is `voucher_`.
  ScriptableEngine& NewListEngine(EngineId id, const EngineExports& exports) {
    ScriptableEngine& engine = NewEngine(id, exports);
    engine.On<VQE_CheckFileInWhiteList_t>(
        "VQE_CheckFileInWhiteList",
        [this, id](const char*, uint32_t, uint32_t flags, ZnaWhiteListResult*) {
          asked_.push_back(std::to_string(id) + ":" + std::to_string(flags));
          return id == voucher_;
        });
    return engine;
  }

  void RegisterBoth() {
    NewListEngine(VQSM_ENGINE_ID_CATALOG, kVerifier);
    ASSERT_TRUE(RegisterLast());
    NewListEngine(1, kWhiteList);
    ASSERT_TRUE(RegisterLast());
    Begin("content");
  }

  Texts AskedFor(uint32_t kindBits) {
    asked_.clear();
    EXPECT_FALSE(checker_.CheckWhiteList(subject_, kindBits, findings_));
    return asked_;
  }

  Texts asked_;
  EngineId voucher_ = 0;
};

TEST_F(WhiteList, TheFirstFitEngineKeepsEachRoleUntilAReset) {
  Begin("content");
  EXPECT_FALSE(checker_.RegisterEngine(nullptr));
  NewListEngine(1, EngineExports::Usual());
  EXPECT_FALSE(RegisterLast());
  NewListEngine(2, kVerifier).Answer("VQE_IsSignatureVerificationSupported", 0);
  EXPECT_FALSE(RegisterLast());
  for (const EngineId id : {3, 4, 5, 6}) {
    NewListEngine(id, id < 5 ? kVerifier : kWhiteList);
    EXPECT_TRUE(RegisterLast());
    EXPECT_EQ(checker_.CanServeLookups(), id >= 5);
  }
  EXPECT_EQ(AskedFor(7), (Texts{"5:0", "3:48"}));
  EXPECT_FALSE(CFileReputationChecker().RegisterEngine(&plugins_.back())) << "never reset";

  ASSERT_TRUE(checker_.Reset());
  EXPECT_EQ(AskedFor(7), Texts{});
  EXPECT_FALSE(checker_.CanServeLookups());
}

TEST_F(WhiteList, KindsChooseTheEnginesAndASpecialTypeGetsThemAll) {
  RegisterBoth();
  const std::pair<uint32_t, Texts> cases[] = {{0, {}},           {1, {"1:0"}},
                                              {2, {"10010:16"}}, {4, {"10010:32"}},
                                              {6, {"10010:48"}}, {5, {"1:0", "10010:32"}}};
  for (const auto& [kindBits, expected] : cases) EXPECT_EQ(AskedFor(kindBits), expected);
  for (const uint32_t type : {0x8e63c3f8, 0xd8d3c63e, 0x7b07982aU}) {
    request_.objectType = type;
    EXPECT_EQ(AskedFor(0), (Texts{"1:0", "10010:48"}));
  }
}

TEST_F(WhiteList, TheFindingsNameTheEngineThatVouched) {
  RegisterBoth();
  for (const auto& [id, verdict] : {std::pair{10010, 3U}, {1, 0U}}) {
    voucher_ = id;
    EXPECT_TRUE(checker_.CheckWhiteList(subject_, 7, findings_));
    EXPECT_EQ(findings_.engineId, voucher_);
    EXPECT_EQ(findings_.verdict, Verdict{verdict});
  }
  EXPECT_EQ(asked_, (Texts{"1:0", "10010:48", "1:0"}));
}

TEST_F(WhiteList, ARequestFileGoesToTheVerifierThenToTheListThenToTheService) {
  RegisterBoth();
  settings_.MaxULFileSize = 1;  // Holds only for the pipeline's files.
  EXPECT_FALSE(checker_.CheckRequestFile(context_, kNoParent));
  EXPECT_EQ(asked_, (Texts{"10010:48", "1:0"}));
  EXPECT_EQ(service_.Queries(), Texts{"single 1 25000 " + Sha1Of("content")});

  for (const EngineId id : {1, 10010}) {
    voucher_ = id;
    EXPECT_TRUE(checker_.CheckRequestFile(context_, kNoParent));
  }
  voucher_ = 0;
  service_.SetReply("*", R"({"gen_r":0})");
  EXPECT_TRUE(checker_.CheckRequestFile(context_, kNoParent));
  EXPECT_EQ(service_.Queries().size(), 2U);
}

class Query : public CheckerTest {
 protected:
  bool IsCandidate(FileState state = FileState::Pipeline) {
    return checker_.IsUploadCandidate(subject_, state);
  }
  bool IsClean() { return checker_.QueryReputation(subject_, FileState::Pipeline, findings_); }
};

TEST_F(Query, OnlySmallProgramsAreCandidatesOfThePipeline) {
  settings_.MaxULFileSize = 5;
  for (const wchar_t* name : {L"a.exe", L"b.Dll", L"c.SYS", L"setup.exe.pArT"}) {
    Begin(name, "1234");
    EXPECT_TRUE(IsCandidate()) << name;
  }
  for (const wchar_t* name : {L"a.txt", L"exe", L"a.part", L"a.exe.part.part", L"a.exepart"}) {
    Begin(name, "1234");
    EXPECT_FALSE(IsCandidate()) << name;
  }
  Begin("12345");
  EXPECT_FALSE(IsCandidate());
  EXPECT_TRUE(IsCandidate(FileState::RequestFile));
}

TEST_F(Query, EachFileStateHasItsOwnConditions) {
  Begin("content");
  const auto candidates = [&] {
    std::string states;
    for (const uint32_t state : {0, 1, 2}) {
      if (IsCandidate(FileState{state})) states += std::to_string(state);
    }
    return states;
  };
  for (const auto& [flags, expected] :
       {std::pair{0x1, "2"}, {0x5, "02"}, {0x9, "12"}, {0xD, "012"}}) {
    settings_.ULFlags = flags;
    EXPECT_EQ(candidates(), expected);
  }
  EXPECT_FALSE(checker_.IsUploadCandidate({context_, object_, 7}, FileState::Pipeline)) << "member";
  settings_.IsEnginesUpdated = 0;
  EXPECT_EQ(candidates(), "12");
  settings_.IsEnginesUpdated = 1;
  record_->Close();
  EXPECT_EQ(candidates(), "12");
  g_scanTotals.engineLoadTick = 0;
  EXPECT_EQ(candidates(), "");
}

TEST_F(Query, TheThrottleTakesTheFirstFileAndThenEveryNth) {
  Begin("content");
  settings_.TivaThrottlingCounter = 3;
  std::vector<int> taken;
  for (int count = 1; count <= 10; ++count) {
    if (IsCandidate()) taken.push_back(count);
    EXPECT_TRUE(IsCandidate(FileState::RequestFile)) << "neither thinned out nor counted";
  }
  EXPECT_EQ(taken, (std::vector{1, 3, 6, 9}));
}

TEST_F(Query, AnAnswerIsStoredWithItsTimeToLiveAndThenServesWithoutTheService) {
  service_.SetReply(Sha1Of("good"), R"({"gen_r":3,"ttls":3600})");
  service_.SetReply(Sha1Of("doubtful"), R"({"nh_r":12})");
  Begin("good");
  EXPECT_TRUE(IsClean());
  EXPECT_EQ(findings_.verdict, Verdict{2});
  EXPECT_EQ(findings_.secondsLeft, 3600U);
  EXPECT_TRUE(IsClean());
  EXPECT_EQ(findings_.verdict, Verdict{1});
  EXPECT_THAT(findings_.secondsLeft, testing::AllOf(testing::Gt(3400U), testing::Le(3600U)));
  Begin("doubtful");
  EXPECT_FALSE(IsClean());
  EXPECT_FALSE(IsClean());
  EXPECT_EQ(service_.Queries(),
            (Texts{"async 129 500 " + Sha1Of("good"), "async 129 500 " + Sha1Of("doubtful")}));
}

TEST_F(Query, RequestedFieldsMakeACandidateOnlyWithUpstreamSwitchedOn) {
  service_.SetReply("*", R"({"gen_r":50,"upstr":{"size":1}})");
  Begin("first");
  IsClean();
  EXPECT_EQ(record_->GetUploadState(), UploadState::Candidate);
  EXPECT_THAT(record_->GetRequestedFields(), testing::HasSubstr("size"));
  settings_.ULFlags = 0xD;
  Begin("second");
  IsClean();
  EXPECT_EQ(record_->GetUploadState(), UploadState::None);
}

TEST_F(Query, ARewrittenFileKeepsItsAnswerOnlyIfItsContentIsTheSame) {
  service_.SetReply(Sha1Of("good"), R"({"gen_r":0})");
  for (int scan = 0; scan < 2; ++scan) {
    Finish();
    DeleteFileW(path_.c_str());
    Begin(L"a.exe", "good");
    EXPECT_TRUE(IsClean());
  }
  EXPECT_EQ(service_.Queries().size(), 1U);
  Begin(L"a.exe", "changed");
  EXPECT_FALSE(checker_.CheckRequestFile(context_, kNoParent));
  EXPECT_EQ(StoredSha1(), Sha1Of("changed"));
}

class FirstDatabaseVersion : public Query {
 protected:
  FirstDatabaseVersion() { settings_.HiveVersionId = 16; }
};

TEST_F(FirstDatabaseVersion, CopiesOfAFileShareOneAnswerAndAMaliciousOneReachesEachRecord) {
  hive_.SetSharedLogArea(nullptr, 0, nullptr);
  service_.SetReply(Sha1Of("good"), R"({"gen_r":3})");
  service_.SetReply(Sha1Of("evil"), R"({"gen_r":95,"ttls":3600})");
  for (int copy = 0; copy < 2; ++copy) {
    Begin("good");
    EXPECT_TRUE(IsClean());
    EXPECT_EQ(StoredSha1(), Sha1Of("good"));
    Begin("evil");
    EXPECT_FALSE(IsClean());
    TivaReputationInfo info;
    uint32_t secondsLeft = 0;
    EXPECT_TRUE(hive_.GetReputationInfo(record_, info, &secondsLeft));
    EXPECT_EQ(info.genR, 95);
    EXPECT_GT(secondsLeft, 3400U);
  }
  EXPECT_EQ(service_.Queries().size(), 2U);
}

}  // namespace
}  // namespace vqsm::test
