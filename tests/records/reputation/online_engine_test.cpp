#include "records/reputation/online_engine.h"

#include "engines/object_hashes.h"
#include "records/reputation/checker_fixture.h"

namespace vqsm::test {
namespace {

class Online : public CheckerTest {
 protected:
  Online() {
    engine_.AttachManager(host_);
    engine_.LoadDll({VQSM_ENGINE_ID_ONLINE, PluginKind::File, "Online"});
    context_.plugin = &engine_;
  }

  void BeginRated(const TivaReputationInfo& info, const std::wstring& name = L"a.bin") {
    Begin(name, "abc");
    HiveFileHashes hashes;
    ComputeFileHashes(&object_, kNoParent, hashes, 0, WantedHashes::Sha1);
    hive_.VerifyFileHashes(record_, hashes);
    hive_.SetReputationInfo(record_, info, 0);
    task_.ResetItemState();
  }

  std::string Detection() const {
    return task_.HasReports() ? task_.FrontReport().text : std::string();
  }

  OnlineEngine engine_;
};

TEST_F(Online, DetectsARatingFrom90To100UnderItsOwnName) {
  // The digest of "abc" is the standard's first example.
  const std::string unnamed = "\1Suspicious:W32/Malware.a9993e3647!Online\1";
  const struct {
    TivaReputationInfo info;
    const char* name;
    std::string text;
  } cases[] = {
      {{.genR = 90}, "", unnamed},
      {{.genR = 50, .nhR = 100}, "", unnamed},
      {{.genR = 95}, "Trojan:W32/X", "\1Trojan:W32/X.a9993e3647!Online\1"},
      {{.genR = 95}, "MyOnlineName", "\1MyOnlineName\1"},
      {{.genR = 89, .nhR = 101}, "Trojan:W32/X", ""},
      {{.genR = 101, .hiR = 95, .pR = 95}, "", ""},
  };
  for (const auto& [info, name, text] : cases) {
    BeginRated(info);
    hive_.SetInfectionName(record_, name);
    EXPECT_EQ(Scan(engine_), ScanResult::Scanned);
    EXPECT_EQ(Detection(), text);
  }
}

TEST_F(Online, AddsNothingToAnEarlierDetection) {
  BeginRated({.genR = 95});
  Scan(engine_);
  EXPECT_EQ(Scan(engine_), ScanResult::Scanned);
  ASSERT_EQ(task_.GetReportQueue().size(), 1U);
  EXPECT_EQ(task_.FrontReport().flags, 0x100U);
}

TEST_F(Online, SkipsAnObjectWhoseAnswerIsMissingExpiredOrOfAnEarlierContent) {
  Begin("unrated");
  EXPECT_EQ(Scan(engine_), ScanResult::Skipped);
  hive_.SetValue<TivaReputationInfo>(record_, HiveRecordPropertyId::Reputation, {.genR = 95}, 1);
  EXPECT_EQ(Scan(engine_), ScanResult::Skipped);
  BeginRated({.genR = 95});
  Begin(L"a.bin", "another content");
  EXPECT_EQ(Scan(engine_), ScanResult::Skipped);
  object_.PushFileRecord(nullptr);
  EXPECT_EQ(Scan(engine_), ScanResult::Scanned);
  EXPECT_EQ(Detection(), "");
}

TEST_F(Online, TakesItsDateFromTheSecondIniFileOrElseTheFirst) {
  const std::array<std::string, 3> cases[] = {{"2019-01-02", "2021-11-30", "2021 11 30"},
                                              {"2019-01-02", "", "2019 1 2"},
                                              {"", "2021-x-07", "2021 0 7"},
                                              {"2019-01-02", "2021-11", "0 0 0"},
                                              {"", "2021-11-30-1", "0 0 0"}};
  const auto write = [&](const wchar_t* name, const std::string& date) {
    WritePrivateProfileStringW(L"Version", L"File_set_release_date", AnsiToWide(date).c_str(),
                               service_.PathOf(name).c_str());
  };
  const ZnaModuleInformation& info = engine_.GetModuleInformation();
  for (const auto& [first, second, expected] : cases) {
    write(L"scanweave.ini", first);
    write(L"scanweave_900.ini", second);
    ASSERT_TRUE(engine_.InitializeEngine());
    EXPECT_EQ(FormatString("%d %d %d", info.databaseYear, info.databaseMonth, info.databaseDay),
              expected);
  }
  const auto text = [](ZnaVersion v) {
    return FormatString("%d.%d.%d", v.major, v.minor, v.build);
  };
  EXPECT_EQ(info.size, 136);
  EXPECT_EQ(text(info.version) + " " + text(info.secondVersion), "13.60.56 60.0.56");
  EXPECT_TRUE(engine_.UninitializeEngine(/*reload=*/true) && engine_.IsInitialized());
  EXPECT_TRUE(engine_.UninitializeEngine(/*reload=*/false) && !engine_.IsInitialized());
}

}  // namespace
}  // namespace vqsm::test
