/*
 * Checks what TolvexEngine adds to a scan: a line of JSON about the options and the object's
 * SHA-1, and a blocked state that depends on the engine's status reports. The scripted engine
 * records the line and the bytes it reads, and Document() runs one scan and returns that line.
 * Begin() must have supplied an object before the first scan.
 */
#include "engines/tolvex_engine.h"

#include "records/reputation/checker_fixture.h"

namespace vqsm::test {
namespace {

using testing::HasSubstr;

class Tolvex : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    engine_.OnScan([&](const ScanCall& call) {
      document_ = call.extraSettings;
      read_ = engine_.ReadObject(call).value_or("");
      // Sends status 403 in the middle of the scan and then fails it, which leaves the plugin
      // blocked.
      if (blocks_) engine_.CallHost(VQSM_CALLBACK_STATUS, 20, 403, nullptr, call.contextId);
      return !blocks_;
    });
    ASSERT_TRUE(Start(plugin_, engine_, VQSM_ENGINE_ID_TOLVEX));
  }
  // Unloads while the engine, the strings and the other members that the script uses still exist;
  // they are destroyed after this body.
  ~Tolvex() override { plugin_.UnloadDll(); }

  std::string Document() {
    // Without this, a scan that gives the engine no document would return the line of the scan
    // before.
    document_.clear();
    EXPECT_EQ(Scan(plugin_), ScanResult::Scanned);
    return document_;
  }

  ScriptableEngine engine_{TestFolder()};
  TolvexEngine plugin_{CreateZnaApiDllWrapProxy(), hive_};
  std::string document_;
  std::string read_;
  bool blocks_ = false;
};

TEST_F(Tolvex, DescribesTheScanAsOneLineOfJson) {
  Begin("abc");
  task_.archives = request_.engineUnpacking = true;
  EXPECT_EQ(Document(),
            R"({"scan_archives":"1","scan_mailbox":"1","scan_packed":"1","heuristics_level":"m",)"
            R"("scan_oas":"0","scan_riskware":"1",)"
            R"("hash":"a9993e364706816aba3e25717850c26c9cd0d89d"})"
            "\n");
  EXPECT_EQ(read_, "abc") << "the hashing has moved the position";

  // Archives and mailboxes need both switches, so turning one off clears both fields. The size
  // limit of 2 is below the 3 bytes of "abc", so the hash is left out.
  request_.engineUnpacking = false;
  task_.heuristic = true;
  settings_.MaxULFileSize = 2;
  EXPECT_EQ(Document(),
            R"({"scan_archives":"0","scan_mailbox":"0","scan_packed":"1","heuristics_level":"h",)"
            R"("scan_oas":"0","scan_riskware":"1"})"
            "\n");
  Begin("");
  EXPECT_EQ(Document(), "");
}

TEST_F(Tolvex, TakesTheDigestOfTheRecordUnlessTheFileHasChanged) {
  Begin(L"a.bin", "abc");
  HiveFileHashes stored;
  // Deliberately not the SHA-1 of "abc": finding it in the document proves that the stored digest
  // was used and nothing was computed.
  stored.sha1 = {.bytes = {0xAB}, .valid = true};
  hive_.StoreFileHashes(record_, stored);
  EXPECT_THAT(Document(), HasSubstr("ab" + std::string(38, '0')));
  Begin(L"a.bin", "changed");
  EXPECT_THAT(Document(), HasSubstr(Sha1Of("changed")));
}

TEST_F(Tolvex, IsBlockedUntilAScanSucceedsOrAPeerSpeaks) {
  Begin("abc");
  // Status 404 does not block, unlike the 403 used below.
  plugin_.OnEngineStatus(404);
  EXPECT_FALSE(plugin_.IsBlocked());
  blocks_ = true;
  EXPECT_EQ(Scan(plugin_), ScanResult::Failed);
  EXPECT_TRUE(plugin_.IsBlocked());
  blocks_ = false;
  Document();
  EXPECT_FALSE(plugin_.IsBlocked());
  plugin_.OnEngineStatus(403);
  plugin_.OnPeerEngineMessage(0, nullptr, 0);
  EXPECT_FALSE(plugin_.IsBlocked());
}

TEST_F(Tolvex, IgnoresAReloadAndNeedsTheExtendedScan) {
  // The reload claims success without reaching the engine, which is why ZNA_Uninitialize is
  // counted once below.
  EXPECT_TRUE(plugin_.UninitializeEngine(/*reload=*/true) && plugin_.IsInitialized());
  EXPECT_TRUE(plugin_.UninitializeEngine(/*reload=*/false) && !plugin_.IsInitialized());
  EXPECT_EQ(engine_.CountOf("ZNA_Uninitialize"), 1U);

  const ScriptableEngine old(TestFolder(), L"old.dll", EngineExports::Required());
  plugin_.UnloadDll();
  ASSERT_TRUE(Start(plugin_, old, VQSM_ENGINE_ID_TOLVEX));
  Begin("abc");
  // There is no fallback to ZNA_ScanFile here, unlike in the plain Plugin.
  EXPECT_EQ(Scan(plugin_), ScanResult::Failed);
  EXPECT_EQ(old.CountOf("ZNA_ScanFile"), 0U);
  // plugin_ outlives the local engine and must let go of it first.
  plugin_.UnloadDll();
}

}  // namespace
}  // namespace vqsm::test
