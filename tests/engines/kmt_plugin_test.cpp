/*
 * Tests the plugin for the system engine against a scripted DLL. StartWith replaces the DLL by one
 * with the wanted exports, binds system_ to it and starts plugin_; a test then either sends the
 * host what an engine would send, or calls the plugin and looks at what reached the engine. The
 * blocks that pass between them are read and written at fixed byte offsets, which holds the plugin
 * to the layout that the engine expects.
 */
#include "engines/kmt_plugin.h"

#include "engines/engine_fixture.h"
#include "host/settings/settings.h"
#include "support/system_engine.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;

// Does nothing, as the tests only compare its address with the one that the engine receives.
void VQSM_CDECL ScanMemory(uint32_t, uint32_t, uint32_t, KmtResultCallback, void*) {}

/// A block as the engine sees it: by offsets.
uint32_t& WordAt(const void* block, size_t offset) {
  // The offset counts bytes and should be a multiple of 4: 12 selects the fourth word. The const
  // is cast away so that one helper serves input and output blocks.
  return static_cast<uint32_t*>(const_cast<void*>(block))[offset / 4];
}

template <typename Char>
const Char* TextAt(const void* block, size_t offset) {
  // The word at the offset is itself an address, which works because pointers are 32 bits wide
  // here.
  return reinterpret_cast<const Char*>(WordAt(block, offset));
}

class Kmt : public EngineTest {
 protected:
  // Unloads while engine_ and system_ still exist, since the DLL may call into them as it shuts
  // down.
  ~Kmt() override { plugin_.UnloadDll(); }

  // Can be called repeatedly in one test. The old DLL is unloaded first, because emplace destroys
  // the engine that the plugin would otherwise still be using.
  bool StartWith(const EngineExports& exports = EngineExports::SystemScan()) {
    plugin_.UnloadDll();
    system_.emplace(engine_.emplace(TestFolder(), L"system.dll", exports));
    return Start(plugin_, *engine_, VQSM_ENGINE_ID_SYSTEM);
  }

  std::optional<ScriptableEngine> engine_;
  std::optional<SystemEngine> system_;
  KmtPlugin plugin_{CreateZuveZnaApiDllWrapProxy(), {.scanMemory = &ScanMemory}};
};

TEST_F(Kmt, StartsWithTheFeaturesThatTheSettingSelects) {
  // Without any setting the flags are 13, and the setting's bits add to that: 0x1 adds 0x10, 0x100
  // adds 0x800 and 0x40 adds nothing. 0x2A has three bits set and adds 0x2A0, which makes 0x2AD.
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 13},        {0x1, 29},     {0x40, 13},
                                                 {0x2A, 0x2AD},  {0x94, 0x54D}, {0x100, 0x80D},
                                                 {0x200, 0x100D}};
  for (const auto& [setting, flags] : cases) {
    GetSettings().AdvFeatureControl = setting;
    ASSERT_TRUE(StartWith());
    EXPECT_EQ(system_->initFlags, flags) << setting;
    // The callback for memory is offered, and counted, only under setting 1.
    EXPECT_EQ(system_->callbacks.count, setting == 1 ? 2U : 1U);
    EXPECT_EQ(system_->callbacks.scanMemory, setting == 1 ? &ScanMemory : nullptr);
  }
  EXPECT_EQ(system_->kmtInit.baseFolder, GetBaseFolder());
  EXPECT_EQ(system_->kmtInit.hooks->size, 72U);
}

TEST_F(Kmt, DoesNotStartWithoutWhatItNeeds) {
  for (const char* name : {"KMT_Initialize", "KMT_TranslateZnaInfToZnaSE", "ZNASE_Initialize"}) {
    EXPECT_FALSE(StartWith(EngineExports::SystemScan().Without(name))) << name;
  }
  ASSERT_TRUE(StartWith());
  for (const char* name : {"KMT_Initialize", "ZNASE_Initialize"}) {
    // Ends the engine but not the script, so the next attempt runs against the same engine_. The
    // calls are forgotten so that the count below covers that attempt alone.
    plugin_.UninitializeEngine(false);
    engine_->ForgetCalls();
    engine_->Answer(name, 0);
    EXPECT_FALSE(plugin_.InitializeEngine());
    // Shows the order: if ZNASE_Initialize fails, KMT_Initialize is not reached, whereas its own
    // failure comes after one call.
    EXPECT_EQ(engine_->CountOf("KMT_Initialize"), name[0] == 'K' ? 1U : 0U);
  }
}

TEST_F(Kmt, CallsNoExportThatTheEngineLacks) {
  // The three added exports are the ones that starting needs. What rests on other exports has to
  // report failure instead of calling a null pointer.
  ASSERT_TRUE(StartWith(EngineExports::Required().With(
      {"ZNASE_Initialize", "KMT_Initialize", "KMT_TranslateZnaInfToZnaSE"})));
  OpenObject("x");
  EXPECT_FALSE(plugin_.IsScanAvailable());
  // A scan that the engine cannot do still counts as done, so the object is not held up by it.
  EXPECT_EQ(Scan(plugin_), ScanResult::Scanned);
  EXPECT_FALSE(plugin_.IsSystemWideInfection("path", "name", 0).systemWide);
  EXPECT_FALSE(plugin_.GetEngineVersion());
  EXPECT_FALSE(plugin_.RestoreObject(task_, {}));
  EXPECT_FALSE(plugin_.InvokeDynamicMethod7(L"", 4));
  // With 0 the method succeeds even though the engine has no export for it; with 4 it does not.
  EXPECT_TRUE(plugin_.InvokeDynamicMethod7(L"", 0));
}

TEST_F(Kmt, HelpersAndEventsWithoutOurContextGiveFixedAnswers) {
  ASSERT_TRUE(StartWith());
  // A context that the host did not hand out must be treated like a missing one, so both get the
  // same answer for each code.
  const ZnaseContext foreign{.size = 12};
  const std::pair<uint32_t, uint32_t> answers[] = {{0, 1}, {1, 0}, {2, 1},   {3, 0},
                                                   {4, 1}, {5, 0}, {100, 0}, {101, 1}};
  for (const auto& [code, answer] : answers) {
    ZnaseEventHeader event{sizeof(event), code};
    EXPECT_EQ(system_->Send(event, &foreign), answer) << code;
    EXPECT_EQ(system_->Send(event, nullptr), answer) << code;
  }
  EXPECT_EQ(system_->init.callback(nullptr, &foreign), 0U);

  const ZuveHostHelpers& helpers = *system_->init.helpers;
  ASSERT_EQ(helpers.count, 19U);
  // Words 4 to 19 of the table are stubs that behave alike: each stores 1 and returns 0.
  for (size_t i = 4; i <= 19; ++i) {
    uint32_t value = 0;
    EXPECT_EQ(reinterpret_cast<ZuveHelperStub>(WordAt(&helpers, 4 * i))(&value), 0U);
    EXPECT_EQ(value, 1U);
  }
  uint32_t zero = 5;
  EXPECT_EQ(helpers.getZero(1, 2, 3, &zero), 1U);
  EXPECT_EQ(zero, 0U);
  EXPECT_EQ(helpers.succeed(), 1U);
  const std::wstring path = MakeFile(L"dropped.exe", "x");
  const uint32_t file =
      engine_->Services().openFile(0, WideToAnsi(path).c_str(), VQSM_OPEN_READ, 0);
  // The next number was not given to the engine, so this call must delete nothing. The one after
  // it has the right number and removes the file from the disk.
  EXPECT_EQ(helpers.deleteObject(file + 1), 0U);
  EXPECT_NE(helpers.deleteObject(file), 0U);
  EXPECT_FALSE(PathExists(path));
}

TEST_F(Kmt, QuestionsAboutADetectionCarryItsFlags) {
  ASSERT_TRUE(StartWith());
  // The script agrees only if the arguments arrive exactly so, with the two booleans and the 14
  // merged into the flags 0x10f.
  engine_->On<KMT_TranslateZnaInfToZnaSE_t>(
      "KMT_TranslateZnaInfToZnaSE", [](const char* path, const char* text, uint32_t flags, uint32_t,
                                       uint32_t engineId, uint32_t, ZnaseItem*) {
        return FormatString("%s %s %x %u", path, text, flags, engineId) == "path text 10f 7";
      });
  EXPECT_EQ(plugin_.TranslateInfection({"path", true, "text", true, 7, 14}).value().flags,
            0x2000000U);
  // One boolean less changes the flags, the script answers 0, and no translation comes back.
  EXPECT_FALSE(plugin_.TranslateInfection({"path", false, "text", true, 7, 14}));

  EXPECT_FALSE(plugin_.IsSystemWideInfection("path", "text", 2).systemWide);
  system_->systemWideName = std::string(200, 'n');
  const SystemWideVerdict verdict = plugin_.IsSystemWideInfection("path", "text", 2);
  EXPECT_TRUE(verdict.systemWide);
  // The engine's name of 200 characters is cut to 112.
  EXPECT_EQ(verdict.name, std::string(112, 'n'));
}

TEST_F(Kmt, DynamicMethodsUseTheirBlocks) {
  ASSERT_TRUE(StartWith());
  // No script is set for the method yet, so the result is empty.
  EXPECT_FALSE(plugin_.InvokeDynamicMethod1("path", true));
  std::vector<std::string> seen;
  auto& methods = system_->methods;
  methods[1] = [&](const void* in, void* out) {
    seen.push_back(FormatString("%u %s %u", WordAt(in, 0), TextAt<char>(in, 4), WordAt(in, 12)));
    WordAt(out, 4) = 5;
  };
  // The engine gets the path before the name, although the plugin's method takes the name first:
  // the log reads "80 path name 3".
  methods[2] = [&](const void* in, void* out) {
    seen.push_back(FormatString("%u %s %s %u", WordAt(in, 0), TextAt<char>(in, 4),
                                TextAt<char>(in, 8), WordAt(in, 12)));
    WordAt(out, 4) = 2;
  };
  // The text fills its field of 544 characters with no terminator, so the plugin has to stop at
  // the end of the field. A word other than 0 at offset 4, as for "!", means failure.
  methods[4] = [](const void* in, void* out) {
    WordAt(out, 4) = *TextAt<wchar_t>(in, 4) == L'!';
    std::fill_n(reinterpret_cast<wchar_t*>(&WordAt(out, 8)), 544, L'c');
  };
  methods[7] = [&](const void* in, void*) { seen.push_back(std::to_string(WordAt(in, 8))); };
  // Writes 0 for success only when action and value match. The Clean case can fail only if the
  // plugin has put something other than 0 there before the call.
  methods[8] = [](const void* in, void* out) {
    if (WordAt(in, 12) == 4 && WordAt(in, 16) == 0x22) WordAt(out, 4) = 0;
  };
  methods[9] = [](const void*, void* out) { WordAt(out, 12) = 19160; };

  EXPECT_EQ(plugin_.InvokeDynamicMethod1("path", true), 5U);
  EXPECT_EQ(plugin_.InvokeDynamicMethod2("name", "path", 3), 2U);
  EXPECT_EQ(plugin_.InvokeDynamicMethod4(L"locked"), std::wstring(544, L'c'));
  EXPECT_FALSE(plugin_.InvokeDynamicMethod4(L"!"));
  EXPECT_TRUE(plugin_.InvokeDynamicMethod7(L"", 44));
  EXPECT_TRUE(plugin_.InvokeDynamicMethod8("path", "name", ActionCode::Delete, 0x22));
  EXPECT_FALSE(plugin_.InvokeDynamicMethod8("path", "name", ActionCode::Clean, 0x22));
  EXPECT_EQ(plugin_.GetEngineVersion().value().build, 19160U);
  EXPECT_THAT(seen, ElementsAre("72 path 1", "80 path name 3", "44"));
}

TEST_F(Kmt, FolderListSurvivesAnyCountsAndSizes) {
  ASSERT_TRUE(StartWith());
  // Bytes left for records in a block of 0xFA050 bytes after its head of 76: 1024004.
  constexpr uint32_t kRoom = 0xFA050 - 76;
  constexpr uint32_t kHuge = 0xFFFFFFFF;
  // Of the first record; a sound one follows at a distance of 292.
  const struct {
    // The engine's words, none of which may be relied on: the number of records, the distance from
    // one to the next, and the first record's number of process ids and text length in characters.
    uint32_t count, size, ids, length;
    const char* expected;
  } cases[] = {
      {0, 292, 1, 2, ""},
      {2, 292, 2, 2, "ab:2 c:1 "},
      {1, 292, kHuge, 4, "ab:64 "},
      {kHuge, 0, 1, 2, "ab:1 "},
      {kHuge, 4, 1, 2, "ab:1 "},
      {kHuge, kHuge, 1, 2, "ab:1 "},
      {2, kRoom - 283, 1, 2, "ab:1 "},
      {1, 292, 1, (kRoom - 284) / 2, "ab:1 "},
      {1, 292, 1, (kRoom - 284) / 2 + 1, "refused"},
      {1, 292, 1, 0x80000001, "refused"},
  };
  // Process ids stop at 64. A distance of 0, 4 or 0xFFFFFFFF ends the list after one record. At
  // kRoom - 283 just 283 bytes remain, one less than the 284 that precede a text. A text of 511860
  // characters fills the room exactly and one more is refused, as is 0x80000001, which doubled in
  // 32 bits would shrink to 2.
  for (const auto& each : cases) {
    system_->methods[6] = [&](const void*, void* out) {
      const std::pair<size_t, uint32_t> words[] = {
          {72, each.count},       {76, each.size}, {76 + 276, each.ids}, {76 + 280, each.length},
          {76 + 284, 0x00620061}, {368 + 276, 1},  {368 + 280, 1},       {368 + 284, 'c'}};
      for (const auto& [offset, value] : words) WordAt(out, offset) = value;
    };
    const auto list = plugin_.GetScanFolderList();
    // Keeps a refusal apart from a valid list without entries, which stays "".
    std::string seen = list ? "" : "refused";
    for (const ScanFolderEntry& entry : list.value_or(std::vector<ScanFolderEntry>())) {
      seen += WideToAnsi(entry.path) + ":" + std::to_string(entry.processIds.size()) + " ";
    }
    EXPECT_EQ(seen, each.expected) << each.size << ' ' << each.length;
  }
}

TEST_F(Kmt, SortsAfterAHeuristicEngineAndThatAfterAFileEngine) {
  const ScriptableEngine engine(TestFolder());
  Plugin file;
  Plugin heuristic;
  ASSERT_TRUE(Load(file, engine) && Load(heuristic, engine, 8, PluginKind::Heuristic));
  // plugin_ has not been loaded here, so its place in the order cannot depend on a running engine.
  EXPECT_TRUE(plugin_.SortsAfter(heuristic));
  EXPECT_TRUE(heuristic.SortsAfter(file));
  EXPECT_FALSE(file.SortsAfter(heuristic));
  // The order is strict: nothing sorts after itself, as sorting algorithms require.
  EXPECT_FALSE(file.SortsAfter(file));
}

}  // namespace
}  // namespace vqsm::test
