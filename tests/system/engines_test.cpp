// How engines are loaded, and which of them meet a file.
#include <cstring>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/reputation_folder.h"
#include "vqsm/system_engine.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

// Loads scripted engines into a test host and checks which of them a scan reaches. Add gives an
// engine a handler that appends its id to `scanned_`; EnginesThatScan scans the one test file and
// hands over the ids in the order of the calls. An engine has to be added before the load that is
// to bring it in. The catalog tests at the end build their own host and compare the settings texts
// that an engine receives.
class Engines : public testing::Test {
 protected:
  Engines() { WriteTestFile(file_, "content"); }

  /// An engine that enters its id into `scanned_`.
  ScriptableEngine& Add(const EngineSetUp& setUp) {
    ScriptableEngine& engine = host_.AddEngine(setUp);
    // The id is copied because `setUp` is a reference that may not outlive this call, while the
    // handler runs in later scans.
    engine.OnScan([this, id = setUp.id](const ScanCall&) {
      scanned_.push_back(id);
      return true;
    });
    return engine;
  }

  std::vector<uint32_t> EnginesThatScan(uint32_t flags = 0, uint32_t selector = 0) {
    host_.Scan({.target = file_, .flags = flags, .engineSelector = selector});
    return std::exchange(scanned_, {});
  }

  // Declared ahead of `host_` and so destroyed after it, since the engines' handlers write to it.
  std::vector<uint32_t> scanned_;
  TestHost host_;
  const std::wstring file_ = TestHost::Files(L"sample.bin");
};

TEST_F(Engines, AreStartedConfiguredAndStoppedInTheHostsOrder) {
  std::vector<std::string> steps;
  for (const EngineSetUp& setUp :
       {EngineSetUp{.id = 7, .customSettings = "seven"},
        EngineSetUp{
            .id = 3, .exports = EngineExports::Usual().Underscored(), .customSettings = "three"}}) {
    ScriptableEngine& engine = host_.AddEngine(setUp);
    const std::string id = std::to_string(setUp.id);
    engine.On<ZNA_Initialize_t>("ZNA_Initialize", [&, id] { steps.push_back("start " + id); });
    engine.On<ZNA_Uninitialize_t>("ZNA_Uninitialize", [&, id] { steps.push_back("stop " + id); });
    engine.On<ZNA_CustomSettings_t>("ZNA_CustomSettings",
                                    [&](const char* text) { steps.emplace_back(text); });
  }
  const ScriptableEngine& plain = host_.AddEngine({.id = 5});
  host_.Start();
  EXPECT_TRUE(plain.IsLoaded());
  EXPECT_THAT(plain.Settings(), IsEmpty());
  host_.Api().Uninitialize(0);
  // The order is that of adding, not of the ids. Both engines get their text right after their own
  // start and once more when both have started.
  EXPECT_THAT(steps, ElementsAre("start 7", "seven", "start 3", "three", "seven", "three", "stop 7",
                                 "stop 3"));
  EXPECT_FALSE(plain.IsLoaded());
}

// Engines 1 to 4 fail in different ways: no library, a missing export, a refused start, a refused
// module query. Engine 5 passes with just the required exports, and 6 checks the version and
// record size it is given.
TEST_F(Engines, ThatDoNotStartAreLeftOutAndUnloaded) {
  host_.AddEngineRecord({.id = 1}, TestHost::BaseFolder() + L"\\missing.dll");
  auto& incomplete = Add({.id = 2, .exports = EngineExports::Usual().Without("ZNA_ScanMemory")});
  ScriptableEngine& unwilling = Add({.id = 3});
  unwilling.Answer("ZNA_Initialize", 0);
  ScriptableEngine& foreign = Add({.id = 4});
  foreign.Answer("ZNA_GetModuleInformation", 0);
  Add({.id = 5, .exports = EngineExports::Required().Underscored()});
  Add({.id = 6}).On<ZNA_GetModuleInformation_t>(
      "ZNA_GetModuleInformation", [](uint32_t version, ZnaModuleInformation* record, auto, auto) {
        return version == 0x1110000 && record->size == 128;
      });
  host_.Start();

  EXPECT_THAT(EnginesThatScan(), ElementsAre(5, 6));
  // A refused engine is unloaded without ZNA_Uninitialize, even where ZNA_Initialize is what
  // answered 0.
  for (const ScriptableEngine* engine : {&incomplete, &unwilling, &foreign}) {
    EXPECT_FALSE(engine->IsLoaded());
    EXPECT_EQ(engine->CountOf("ZNA_Uninitialize"), 0U);
  }
}

TEST_F(Engines, BeyondTheThirtyFirstAreDropped) {
  // Bare records take the first thirty places, so engine 31 gets the last one and engine 32 none.
  // LoadEngines answers false, yet engine 31 stays in use.
  for (uint32_t id = 1; id <= 30; ++id) host_.AddEngineRecord({.id = id});
  Add({.id = 31});
  Add({.id = 32});
  host_.Api().Initialize(&host_.Callbacks(), 0);
  EXPECT_FALSE(host_.LoadEngines());
  EXPECT_THAT(EnginesThatScan(), ElementsAre(31));
}

TEST_F(Engines, NeedABaseFolderThatFitsAndASecondLoadAnswersZero) {
  const ScriptableEngine& engine = Add({});
  host_.Api().Initialize(&host_.Callbacks(), 0);
  const std::wstring tooLong(261, L'f');
  EngineLoadRecord record = engine.LoadRecord(1);
  record.folder = tooLong.c_str();
  EXPECT_EQ(host_.Api().LoadEngines(&record, 1, 0), 0);
  EXPECT_FALSE(engine.IsLoaded());

  EXPECT_TRUE(host_.LoadEngines());
  record = Add({.id = 2}).LoadRecord(2);
  // Here 0 does not mean refusal: engine 2 runs in the scan below, though the answer is the same
  // as for the folder that was too long.
  EXPECT_EQ(host_.Api().LoadEngines(&record, 1, 0), 0);
  EXPECT_THAT(EnginesThatScan(), ElementsAre(1, 2));
}

TEST_F(Engines, RunByTheirKindOrByTheSelector) {
  // Adding kind 7 before kind 1 makes the order visible: 107 comes ahead of 101. Kind 2 is
  // expected in none of the scans, and 0x101 & 0xff is 1, so 200 runs along with 101.
  for (const uint32_t kind : {8, 7, 4, 1, 2}) Add({.id = 100 + kind, .kind = kind});
  Add({.id = 200, .kind = 0x101});  // Only the low byte counts.
  host_.Start();
  EXPECT_THAT(EnginesThatScan(), ElementsAre(101, 200));
  EXPECT_THAT(EnginesThatScan(VQSM_SCAN_SANDBOX), ElementsAre(107, 101, 200));
  EXPECT_THAT(EnginesThatScan(0, 104), ElementsAre(104));
  EXPECT_THAT(EnginesThatScan(0, 999), IsEmpty());
  EXPECT_THAT(EnginesThatScan(VQSM_SCAN_NO_FILES), IsEmpty());
  host_.Set("EnableAdvancedHeuristic", 1);
  EXPECT_THAT(EnginesThatScan(), ElementsAre(108, 101, 200));
}

TEST_F(Engines, OfTheSandboxGetTheirOptions) {
  std::vector<std::string> options;
  for (const uint32_t kind : {VQSM_ENGINE_KIND_FILE, VQSM_ENGINE_KIND_SANDBOX}) {
    host_.AddEngine({.id = kind, .kind = kind}).OnScan([&](const ScanCall& call) {
      // A null pointer must not reach std::string, so it is logged as "none". Two engines in two
      // scans give four entries, the file engine's first each time.
      options.emplace_back(call.extraSettings ? call.extraSettings : "none");
      return true;
    });
  }
  host_.Start();
  EnginesThatScan(VQSM_SCAN_SANDBOX);
  EnginesThatScan(VQSM_SCAN_SANDBOX | VQSM_SCAN_FULL_SANDBOX);
  EXPECT_THAT(options, ElementsAre("none", "/heur", "none", "/sandbox /heur"));
}

TEST_F(Engines, ThatOnlyClaimToScanTheSystemAreNotAskedTo) {
  // This engine has the kind and the exports but not the id; the one below has the id but the
  // rootkit kind.
  const ScriptableEngine& impostor =
      Add({.id = 9, .kind = VQSM_ENGINE_KIND_SYSTEM, .exports = EngineExports::SystemScan()});
  const ScriptableEngine& system =
      Add({.id = VQSM_ENGINE_ID_SYSTEM,
           .kind = VQSM_ENGINE_KIND_ROOTKIT,
           .exports = EngineExports::SystemScan().With(
               {"NG_StartScan", "NG_GetObjectData", "NG_SetObjectData"})});
  host_.Start();
  EXPECT_EQ(host_.Run({.systemScan = {.type = VQSM_TASK_SYSTEM_SCAN}}).order, "SF");
  EXPECT_EQ(host_.Scan({.target = file_, .flags = VQSM_SCAN_ROOTKITS}).order, "SEF");
  EXPECT_EQ(impostor.CountOf("ZNASE_ScanSystem"), 0U);
  EXPECT_EQ(system.CountOf("NG_StartScan"), 0U);
}

TEST_F(Engines, FailureIsCountedOnceAndHidesNoDetection) {
  std::string script;
  for (const uint32_t id : {1, 2, 3}) {
    ScriptableEngine& engine = host_.AddEngine({.id = id});
    engine.OnScan([&, id](const ScanCall& call) {
      // Engine n reads character n - 1. `script` is captured by reference and read during the
      // scan, so one set of engines plays all cases: for "ffd" two return false, the third
      // detects, and the log has one failure and an R.
      const char step = script[id - 1];
      if (step == 'd') engine.Detect(call.contextId, "Test.Bad");
      if (step == 'a') engine.CallHost(VQSM_CALLBACK_STATUS, 18, 0, nullptr, call.contextId);
      if (step == 'h') engine.CallHost(VQSM_CALLBACK_STATUS, 15, 0, nullptr, call.contextId);
      return step != 'f';
    });
  }
  host_.Start();
  // Each engine passes the file, fails, detects, says that it aborted, or says something harmless.
  const struct {
    const char* script;
    const char* order;
    uint32_t failures;
  } cases[] = {{"...", "SEF", 0}, {"h..", "SEF", 0}, {"f..", "SEF", 1},  {"..f", "SEF", 1},
               {"fff", "SEF", 1}, {".a.", "SEF", 1}, {"ffd", "SREF", 1}, {"ddd", "SREF", 0}};
  // Several failures count as one and several detections give one R, with archive scanning off and
  // on.
  for (const bool archives : {false, true}) {
    for (const auto& each : cases) {
      script = each.script;
      const TaskLog log = host_.Scan({.target = file_, .archives = archives});
      EXPECT_EQ(log.order, each.order) << script << archives;
      EXPECT_EQ(log.Totals().failures, each.failures) << script << archives;
    }
  }
}

TEST_F(Engines, ALastOneThatSkipsTheFileHidesNoFailure) {
  const ReputationFolder service;
  for (const auto& [name, value] : kReputationSettings) host_.Set(name, value);
  ScriptableEngine& first = host_.AddEngine();
  host_.AddEngineRecord({.id = VQSM_ENGINE_ID_ONLINE});  // It skips a file without a rating.
  host_.Start();
  // Alone, the skipping engine leaves no E in the order. With the first engine present the E is
  // there, and below, that engine's failure has to survive the skip that follows it.
  EXPECT_EQ(host_.Scan({.target = file_, .engineSelector = VQSM_ENGINE_ID_ONLINE}).order, "SF");
  EXPECT_EQ(host_.Scan({.target = file_}).order, "SEF");

  first.OnScan([](const ScanCall&) { return false; });
  const TaskLog log = host_.Scan({.target = file_});
  EXPECT_EQ(log.order, "SEF");
  EXPECT_EQ(log.Totals().failures, 1U);
}

TEST_F(Engines, CannotUseAFilesNumberAsAContext) {
  ScriptableEngine& engine = host_.AddEngine();
  engine.OnScan([&](const ScanCall& call) {
    // The open file has drawn its id just ahead of the context.
    for (uint32_t id = 0; id < call.contextId + 8; ++id) {
      // The real context is left out because a detection under it would count; a stray one would
      // show as an answer other than 0 or as an R in the order.
      if (id == call.contextId) continue;
      EXPECT_EQ(engine.Detect(id, "Test.Stray"), 0U) << id;
    }
    return true;
  });
  host_.Start();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(host_.Scan({.target = file_}).order, "SEF");
}

struct CatalogCase {
  // Zero stands for a host without a system engine.
  uint32_t build;
  std::vector<std::string> texts;
};

class CatalogEngine : public testing::TestWithParam<CatalogCase> {};

TEST_P(CatalogEngine, IsToldWhatTheSystemEngineUnderstands) {
  TestHost host;
  const auto& catalog = host.AddEngine({.id = VQSM_ENGINE_ID_CATALOG, .customSettings = "own"});
  if (const uint32_t build = GetParam().build) {
    ScriptableEngine& system = host.AddEngine({.id = VQSM_ENGINE_ID_SYSTEM,
                                               .kind = VQSM_ENGINE_KIND_SYSTEM,
                                               .exports = EngineExports::SystemScan()});
    system.On<KMT_ExecuteDynamicMethod_t>("KMT_ExecuteDynamicMethod",
                                          [build](uint32_t method, const void*, void* output) {
                                            // Method 9 fills four words, 16 bytes, with the build
                                            // last, and answers 0; other methods answer 1. `build`
                                            // is copied since the handler outlives the if block.
                                            const uint32_t version[] = {80, 5, 3, build};
                                            if (method == 9)
                                              std::memcpy(output, version, sizeof(version));
                                            return method != 9;
                                          });
  }
  host.Start();
  EXPECT_THAT(catalog.Settings(), ElementsAreArray(GetParam().texts));
}

// The builds lie on both sides of a step: 19159 brings only ENGINE_HOST=1, 19160 USE_JSON=1 as
// well. These texts arrive between the two rounds of the engine's own settings.
INSTANTIATE_TEST_SUITE_P(
    Versions, CatalogEngine,
    testing::Values(CatalogCase{0, {"own", "own"}},
                    CatalogCase{19159, {"own", "ENGINE_HOST=1", "own"}},
                    CatalogCase{19160, {"own", "ENGINE_HOST=1", "USE_JSON=1", "own"}}),
    [](const auto& info) { return "Build" + std::to_string(info.param.build); });

}  // namespace
}  // namespace vqsm::test
