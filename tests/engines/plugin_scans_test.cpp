/*
 * Runs a Plugin against a scripted engine and checks both what the engine is handed and what the
 * host makes of its answers. A test installs a lambda as one of the engine's exports, starts or
 * loads the plugin on that engine and then calls the plugin. Inputs such as the time limit go in
 * through the fixture's task_ and request_, and results come back through the same two objects.
 * The lambdas capture local variables by reference, so a test can look at what the engine saw or
 * change its next answer without registering it again.
 */
#include <algorithm>

#include "engines/engine_fixture.h"
#include "host/util/bounded_text.h"
#include "support/death.h"

namespace vqsm::test {
namespace {

using ::testing::Each;
using ::testing::IsEmpty;

using PluginScans = EngineTest;

TEST_F(PluginScans, EitherScanExportReadsTheObjectAndReports) {
  OpenObject("the content");
  // Both export sets must give the same result; they differ in the export that gets called, and
  // ZNA_ScanFileEx is preferred where the set has it.
  for (const EngineExports& exports : {EngineExports::Usual(), EngineExports::Required()}) {
    ScriptableEngine engine(TestFolder(), L"engine.dll", exports);
    uint32_t usedId = 0;
    engine.OnScan([&](const ScanCall& call) {
      usedId = call.contextId;
      EXPECT_EQ(call.extraSettings, nullptr);
      // The text that was read becomes the name of the detection, so the report below also proves
      // that the engine got the object's bytes.
      engine.Detect(call.contextId, engine.ReadObject(call).value_or("unread"));
      // Success depends on the flags being 0. The plain scan therefore shows that none were
      // passed, and the later scan with VQSM_ENGINE_SCAN_CLEAN fails because one was.
      return call.flags == 0;
    });
    Plugin plugin;
    ASSERT_TRUE(Start(plugin, engine));
    // task_ outlives the loop's plugin, so the first round's report has to go before the second
    // round looks at the front one.
    task_.ResetItemState();
    EXPECT_EQ(Scan(plugin), ScanResult::Scanned);
    EXPECT_EQ(engine.Calls().back(),
              exports.names.contains("ZNA_ScanFileEx") ? "ZNA_ScanFileEx" : "ZNA_ScanFile");
    ASSERT_TRUE(task_.IsItemActionable());
    EXPECT_EQ(task_.FrontReport().text, "\x01the content\x01");
    EXPECT_EQ(task_.FrontReport().plugin, &plugin);
    EXPECT_EQ(request_.objectSize, 11U);
    // A context id is good only while its scan runs; a detection sent under it afterwards is
    // answered with 0.
    EXPECT_EQ(engine.Detect(usedId, "late"), 0U);
    EXPECT_EQ(Scan(plugin, VQSM_ENGINE_SCAN_CLEAN), ScanResult::Failed);
  }
}

TEST_F(PluginScans, ExtraSettingsJoinTheTasksTextAndTheOptions) {
  // The options are added for engine 10020 but not for the plain one, even with all three switches
  // on. Archives=1;Mailbox=1; needs both archives and unpacking: the second case has only the
  // first, the third only the other, and neither gets it. A space separates the options from the
  // task's text, and null or empty text adds no space.
  const struct {
    EngineId id;
    const char* extra;
    bool archives, unpacking, heuristic;
    const char* expected;
  } kCases[] = {
      {kPlainEngine, "/heur", true, true, true, "/heur"},
      {10020, nullptr, true, false, false, "Packed=1;"},
      {10020, "", false, true, true, "Packed=1;HeurLevel=h;"},
      {10020, "/heur", true, true, false, "/heur Archives=1;Mailbox=1;Packed=1;"},
  };
  ScriptableEngine engine(TestFolder());
  std::string seen;
  // The comma stores the text first and then returns true. The settings may be null, as in the
  // first test, hence TextOrEmpty.
  engine.OnScan([&](const ScanCall& call) { return seen = TextOrEmpty(call.extraSettings), true; });
  for (const auto& test : kCases) {
    Plugin plugin;
    ASSERT_TRUE(Start(plugin, engine, test.id));
    task_.extra = test.extra;
    task_.archives = test.archives;
    task_.heuristic = test.heuristic;
    request_.engineUnpacking = test.unpacking;
    Scan(plugin);
    EXPECT_EQ(seen, test.expected);
  }
}

TEST_F(PluginScans, AnEngineThatStopsOnTimeLeavesTheObjectIncompleteWithoutAnError) {
  ScriptableEngine engine(TestFolder());
  Plugin plugin;
  ASSERT_TRUE(Start(plugin, engine));
  task_.timeLimit = 1;
  // Callback 4 answers non-zero once the limit has passed. The loop has no other way out, so this
  // lambda must not run without a limit.
  engine.OnScan([&](const ScanCall& call) {
    while (!engine.CallHost(4, 0, 0, nullptr, call.contextId)) Sleep(1);
    engine.CallHost(3, 18, 0, nullptr, call.contextId);
    return false;
  });
  // The engine returned false, yet the result is Scanned, because the host knows that its own
  // limit ended the scan.
  EXPECT_EQ(Scan(plugin), ScanResult::Scanned);
  EXPECT_TRUE(request_.aborted);
  EXPECT_TRUE(task_.IsScanIncomplete());
  EXPECT_THAT(host_.stops, IsEmpty());

  // Zero means no limit: callback 4 stays at 0, and the same false return now counts as a failure.
  task_.timeLimit = 0;
  engine.OnScan([&](const ScanCall& call) {
    EXPECT_EQ(engine.CallHost(4, 0, 0, nullptr, call.contextId), 0U);
    return false;
  });
  EXPECT_EQ(Scan(plugin), ScanResult::Failed);
}

TEST_F(PluginScans, AFaultInTheEngineEndsTheProcess) {
  ScriptableEngine engine(TestFolder());
  engine.OnScan([](const ScanCall&) { return RaiseException(0xE0001234, 0, 0, nullptr), true; });
  Plugin plugin;
  ASSERT_TRUE(Start(plugin, engine));
  EXPECT_EXIT_CODE(Scan(plugin), 2);
}

TEST_F(PluginScans, ScanByNameSparesTheEnginesThatCannotDoIt) {
  const ScriptableEngine engine(TestFolder());
  // The engine's call log outlives each plugin. A scan that was held back shows as some other call
  // at the end of the log, made after the previous ZNA_ScanFile.
  const auto scans = [&](EngineId id, PluginKind kind) {
    Plugin plugin;
    EXPECT_TRUE(Load(plugin, engine, id, kind));
    plugin.ScanFileByName("name");
    return engine.Calls().back() == "ZNA_ScanFile";
  };
  EXPECT_TRUE(scans(kPlainEngine, PluginKind::File));
  EXPECT_FALSE(scans(10040, PluginKind::File));
  EXPECT_FALSE(scans(kPlainEngine, PluginKind::AlternateFile));
}

TEST_F(PluginScans, WhiteListTakesOnlyAnswerOneAndOnlyAWholeDigest) {
  ScriptableEngine engine(TestFolder(), L"engine.dll",
                          EngineExports::Usual().With({"VQE_CheckFileInWhiteList"}));
  uint32_t answer = 1, resultFlags = 1, length = 32, seenFlags = 0;
  engine.On<VQE_CheckFileInWhiteList_t>(
      "VQE_CheckFileInWhiteList",
      [&](const char*, uint32_t, uint32_t flags, ZnaWhiteListResult* result) {
        EXPECT_EQ(result->size, 140U);
        seenFlags = flags;
        result->flags = resultFlags;
        result->digestLength = length;
        std::ranges::fill(result->digest, 0xAB);
        return answer;
      });
  Plugin plugin;
  ASSERT_TRUE(Start(plugin, engine));
  EXPECT_TRUE(plugin.HasWhiteListCheck());
  EXPECT_FALSE(plugin.IsSignatureVerificationSupported());
  SlidingBufferReply reply{};
  EXPECT_FALSE(plugin.SlidingBufferHandler({}, reply));

  std::vector<uint8_t> digest;
  // The flags arrive as 17, the 16 given here plus 1 for the true before it.
  EXPECT_TRUE(plugin.CheckScanObjectInWhiteList(context_, 0, true, 16, digest));
  EXPECT_EQ(seenFlags, 17U);
  EXPECT_EQ(digest, std::vector<uint8_t>(32, 0xAB));
  // With answer 2 the check is false and the digest is overwritten with 32 zero bytes. Neither the
  // 0xAB of the call before nor the bytes the engine has just written may remain.
  answer = 2;
  length = 33;
  EXPECT_FALSE(plugin.CheckScanObjectInWhiteList(context_, 0, false, 0, digest));
  EXPECT_EQ(digest, std::vector<uint8_t>(32));
  length = 32;
  resultFlags = 2;
  plugin.CheckScanObjectInWhiteList(context_, 0, false, 0, digest);
  EXPECT_THAT(digest, Each(0));
  EXPECT_FALSE(plugin.CheckFileInWhiteList("name", 0, true));
  EXPECT_EQ(seenFlags, 49U);
}

}  // namespace
}  // namespace vqsm::test
