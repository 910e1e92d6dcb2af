/*
 * Takes plugins and their proxies through loading, initialization, settings, database calls and
 * unloading, with a scripted engine that records each call it gets. The order and number of those
 * records are what the tests mostly compare, because an engine must not be called before it is
 * ready or ended twice. A separate test covers the table of load records, which needs no engine.
 */
#include <array>

#include "engines/engine_fixture.h"
#include "engines/plugin_policy_table.h"
#include "host/settings/settings.h"
#include "support/import_patch.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using PluginLifeCycle = EngineTest;

// Loading and initializing are each repeated and succeed without reaching the engine again, as the
// list of six calls shows. The text given before initialization is kept and delivered after it.
TEST_F(PluginLifeCycle, CallsComeInOrderAlsoUnderUnderscoredNames) {
  ScriptableEngine engine(TestFolder(), L"engine.dll", EngineExports::Usual().Underscored());
  engine.On<ZNA_SetProgramDirectoryW_t>(
      "ZNA_SetProgramDirectoryW", [](const wchar_t* folder) { EXPECT_EQ(folder, TestFolder()); });
  Plugin plugin;
  ASSERT_TRUE(Load(plugin, engine));
  EXPECT_TRUE(Load(plugin, engine));
  plugin.ApplyCustomSettings("host", {.remember = true});
  ASSERT_TRUE(plugin.InitializeEngine());
  EXPECT_TRUE(plugin.InitializeEngine());
  EXPECT_TRUE(plugin.UnloadDll());
  EXPECT_FALSE(engine.IsLoaded());
  EXPECT_THAT(engine.Calls(),
              ElementsAre("ZNA_SetProgramDirectoryW", "ZNA_GetModuleInformation", "ZNA_Initialize",
                          "ZNA_GetModuleInformation", "ZNA_CustomSettings", "ZNA_Uninitialize"));
}

TEST_F(PluginLifeCycle, EachRequiredExportIsNeededAndNoOther) {
  // Each round leaves out one required export. Loading must then fail before anything in the DLL
  // is called, and must not leave it loaded.
  for (const std::string& name : EngineExports::Required().names) {
    const ScriptableEngine engine(TestFolder(), L"engine.dll",
                                  EngineExports::Usual().Without(name));
    Plugin plugin;
    EXPECT_FALSE(Load(plugin, engine)) << name;
    ASSERT_FALSE(engine.IsLoaded()) << name;
    EXPECT_THAT(engine.Calls(), IsEmpty());
  }
  // Has only the narrow form of the folder call, which the proxy must use when the wide one is
  // absent.
  const ScriptableEngine engine(TestFolder(), L"engine.dll",
                                EngineExports::Required().With({"ZNA_SetProgramDirectory"}));
  const auto proxy = CreateZnaApiDllWrapProxy();
  ASSERT_TRUE(proxy->Load({.dllPath = engine.Path(), .folder = engine.Folder()}));
  EXPECT_THAT(engine.Calls(), ElementsAre("ZNA_SetProgramDirectory"));
  std::vector<uint32_t> supported;
  // Tries ids well past the known ones; those without an export here, or without any meaning, must
  // count as unsupported.
  for (uint32_t id = 0; id < 70; ++id) {
    if (proxy->IsFunctionSupported(EngineFunction{id})) supported.push_back(id);
  }
  EXPECT_THAT(supported, ElementsAre(0, 1, 9, 10, 13, 14, 15));
  EXPECT_TRUE(proxy->Unload());
  EXPECT_FALSE(proxy->IsFunctionSupported(EngineFunction::ScanFile));
  // Takes no arguments, so the proxy has to remember the path and folder of its first load across
  // the unloading.
  EXPECT_TRUE(proxy->Reload());
  EXPECT_TRUE(proxy->Unload());
}

TEST_F(PluginLifeCycle, OlderInterfaceLoadsWithTheShorterRecord) {
  ScriptableEngine engine(TestFolder());
  std::vector<std::pair<uint32_t, uint32_t>> offers;
  // Accepts only 0x1110000. The plugin offers 0x1120000 with a record of 136 bytes first, then
  // falls back to the older number, for which the record's size must be set to 128.
  engine.On<ZNA_GetModuleInformation_t>(
      "ZNA_GetModuleInformation", [&](uint32_t version, ZnaModuleInformation* record, auto, auto) {
        offers.emplace_back(version, record->size);
        record->databaseDay = 9;
        return version == 0x1110000;
      });
  Plugin plugin;
  ASSERT_TRUE(Start(plugin, engine));
  EXPECT_THAT(offers, ElementsAre(std::pair(0x1120000U, 136U), std::pair(0x1110000U, 128U)));
  EXPECT_EQ(plugin.GetModuleInformation().size, 128);
  EXPECT_EQ(plugin.GetModuleInformation().databaseDay, 9);
}

TEST_F(PluginLifeCycle, OnlyAnEngineThatStartedIsUninitialized) {
  for (const char* failing : {"ZNA_GetModuleInformation", "ZNA_Initialize"}) {
    ScriptableEngine engine(TestFolder());
    engine.Answer(failing, 0);
    Plugin plugin;
    EXPECT_FALSE(Start(plugin, engine));
    EXPECT_TRUE(plugin.UnloadDll());
    // The failing call is the last one recorded, so unloading did not uninitialize an engine that
    // never started.
    EXPECT_EQ(engine.Calls().back(), failing);
  }
  // Fails after the engine itself has started, so the engine has to be uninitialized at once, and
  // the later unloading must not do it again.
  struct FailingExtension : Plugin {
    bool InitializeExtension() override { return false; }
  };
  const ScriptableEngine engine(TestFolder());
  FailingExtension plugin;
  EXPECT_FALSE(Start(plugin, engine));
  EXPECT_EQ(engine.CountOf("ZNA_Uninitialize"), 1U);
  EXPECT_TRUE(plugin.UnloadDll());
  EXPECT_EQ(engine.CountOf("ZNA_Uninitialize"), 1U);
}

TEST_F(PluginLifeCycle, BuiltInSettingsAndTheLastRememberedTextFollowEachInitialization) {
  ScriptableEngine engine(TestFolder(), L"engine.dll",
                          EngineExports::Usual().With({"VQE_SlidingBufferHandler"}));
  {
    Plugin plugin;
    ASSERT_TRUE(Load(plugin, engine, 10020));
    // Before initialization a text needs force or remember to survive; "dropped" has neither and
    // never reaches the engine.
    plugin.ApplyCustomSettings("forced", {.force = true});
    plugin.ApplyCustomSettings("dropped", {});
    ASSERT_TRUE(plugin.InitializeEngine());
    plugin.ApplyCustomSettings("first", {.remember = true});
    plugin.ApplyCustomSettings("second", {.remember = true});
    // An empty text does not displace the remembered one, so "second" is still what the next
    // initialization sends.
    plugin.ApplyCustomSettings("", {.remember = true});
    // Turns off the built-in text, which is why "LowPrioUpdate=1" appears for the first
    // initialization only.
    GetSettings().DisableCelestorLowPrioLoading = 1;
    EXPECT_TRUE(plugin.UninitializeEngine(true));
    // The folder has been set a second time, so with true the call also loads the DLL anew.
    EXPECT_EQ(engine.CountOf("ZNA_SetProgramDirectoryW"), 2U);
    ASSERT_TRUE(plugin.InitializeEngine());
  }
  EXPECT_THAT(engine.Settings(),
              ElementsAre("forced", "LowPrioUpdate=1", "first", "second", "second"));

  engine.ForgetCalls();
  GetSettings().ProfileDataFolder = L"C:\\Profile";
  Plugin catalogue;
  // This engine id has a built-in text of its own, made from the profile folder.
  ASSERT_TRUE(Start(catalogue, engine, 10010));
  EXPECT_THAT(engine.Settings(), ElementsAre("/ENABLE_CATALOG=C:\\Profile"));
}

// Global because a function with the signature of Sleep cannot carry captures. It replaces real
// waiting, so the test takes no time.
std::function<void()> g_onSleep;
void WINAPI ScriptedSleep(DWORD) { g_onSleep(); }

TEST_F(PluginLifeCycle, UnloadWaitsForUsersAndLeavesABusyEngineLoaded) {
  const ScriptableEngine engine(TestFolder());
  const auto proxy = CreateZnaApiDllWrapProxy();
  ASSERT_TRUE(proxy->Load({.dllPath = engine.Path(), .folder = engine.Folder()}));
  ASSERT_TRUE(proxy->Initialize());
  ASSERT_TRUE(proxy->TryAddUse());
  const ImportPatch patch("Sleep", &ScriptedSleep);

  int pauses = 0;
  // Runs in each pause of the unloading, during which no new user may be let in.
  g_onSleep = [&] {
    ++pauses;
    EXPECT_FALSE(proxy->TryAddUse());
  };
  // The use taken above is not given back, so unloading gives up after 200 pauses. The engine must
  // then be neither uninitialized nor unloaded, since its user may still be inside it.
  EXPECT_FALSE(proxy->Unload());
  EXPECT_EQ(pauses, 200);
  EXPECT_TRUE(engine.IsLoaded());
  EXPECT_EQ(engine.CountOf("ZNA_Uninitialize"), 0U);

  // Giving the use back in the first pause lets the same call finish, which also shows that a
  // failed unloading can be repeated.
  g_onSleep = [&] { proxy->ReleaseUse(); };
  EXPECT_TRUE(proxy->Unload());
  EXPECT_FALSE(engine.IsLoaded());
  EXPECT_EQ(engine.CountOf("ZNA_Uninitialize"), 1U);
}

TEST_F(PluginLifeCycle, DatabaseEntriesFillTheBlockUntilOneDoesNotFit) {
  ScriptableEngine engine(TestFolder());
  const std::string name(29, 'n');
  // Reports two entries through the host's callback. Of the value 0x70003 only the lower half, 3,
  // ends up in the block.
  engine.On<ZNA_ValidateDatabases_t>("ZNA_ValidateDatabases", [&](uint32_t value, uint32_t id) {
    EXPECT_EQ(engine.CallHost(5, 0x70000 + value, 8, name.c_str(), id), 1U);
    engine.CallHost(5, 1, 1, "", id);
    // It is no scan, whatever the engine takes it for.
    for (const uint16_t code : {1, 6, 9}) EXPECT_EQ(engine.CallHost(code, 0, 0, "x", id), 0U);
    EXPECT_EQ(engine.CallHost(3, 18, 0, "", id), 1U);
  });
  Plugin plugin;
  const auto validate = [&](size_t size) {
    // The filler makes it visible which bytes the plugin left alone.
    std::string block(size, '?');
    plugin.ValidateDatabases(3, std::as_writable_bytes(std::span(block)));
    return block;
  };
  const auto words = [](std::array<uint32_t, 4> values) {
    return std::string(reinterpret_cast<const char*>(values.data()), sizeof(values));
  };
  // Before the engine is started the block gets the status 2 and no entries.
  EXPECT_EQ(validate(16), words({2, 0}));
  ASSERT_TRUE(Start(plugin, engine));
  const std::string entry = name + '\0' + words({3, 8});
  // An entry takes its name, a terminator and 16 bytes, here 30 + 16 = 46, and 4 more bytes must
  // remain free after it. So 49 bytes are one too few. The second entry would need just 21, but is
  // not stored once one has failed to fit.
  EXPECT_EQ(validate(16 + 49), words({6, 0}) + std::string(49, '?'));
  EXPECT_EQ(validate(16 + 50), words({6, 1}) + entry + "????");
  // Both entries fit: 46 + 17 + 4 = 67, and the status becomes 0 with a count of 2.
  EXPECT_EQ(validate(16 + 67), words({0, 2}) + entry + '\0' + words({1, 1}) + "????");
  // A block shorter than its head of 16 bytes gets only as much of the head as it can hold, here
  // the low two bytes of the status 6.
  EXPECT_EQ(validate(2), std::string("\6\0", 2));
  EXPECT_THAT(host_.stops, IsEmpty());
}

TEST_F(PluginLifeCycle, AnEngineWithItsOwnDatabasesGetsNoDatabaseCalls) {
  ScriptableEngine engine(TestFolder());
  // With 0x4000 the engine must get none of the four calls; with 0 it gets them all, in order.
  for (const uint16_t flags : {0x4000, 0}) {
    engine.On<ZNA_GetModuleInformation_t>(
        "ZNA_GetModuleInformation",
        [=](uint32_t, ZnaModuleInformation* record, auto, auto) { record->flags = flags; });
    Plugin plugin;
    ASSERT_TRUE(Start(plugin, engine));
    engine.ForgetCalls();
    // Starts with other values, because the block must be cleared even when the engine is not
    // asked.
    std::array<uint32_t, 4> block = {9, 9};
    plugin.ReloadDatabases();
    plugin.SetAutoReload(true);
    plugin.SetAutoReload(false);
    plugin.ValidateDatabases(0, std::as_writable_bytes(std::span(block)));
    EXPECT_THAT(block, ElementsAre(0, 0, 0, 0));
    const std::vector<std::string> all = {"ZNA_ReloadDatabases", "ZNA_AutoReloadOn",
                                          "ZNA_AutoReloadOff", "ZNA_ValidateDatabases"};
    EXPECT_EQ(engine.Calls(), flags ? std::vector<std::string>() : all);
  }
}

TEST(PluginPolicyTable, BoundsTheHostsRecords) {
  const std::string longText(2000, 't');
  const std::wstring fits(259, L'p');
  const std::wstring tooLong(260, L'p');
  // The table keeps 31 of the 40 records, although they come in two batches and neither knows of
  // the other.
  std::vector<EngineLoadRecord> records(40);
  // Long names and settings are cut, to 254 and 1023 characters. A path of 260 is dropped whole,
  // as a cut one would lead elsewhere, while 259 still fits MAX_PATH with its terminator.
  records[1] = {5, 0x104, 9, longText.c_str(), tooLong.c_str(), fits.c_str(), longText.c_str()};
  records[2].engineId = 5;
  CPolicyZNAPluginsTable table;
  table.Append(std::span(records).first(2));
  table.Append(std::span(records).subspan(2));
  ASSERT_EQ(table.Entries().size(), 31U);

  PluginPolicyEntry& entry = table.Entries()[1];
  EXPECT_EQ(entry.kind, PluginKind::AlternateFile);
  EXPECT_EQ(entry.name.size(), 254U);
  EXPECT_EQ(entry.customSettings.size(), 1023U);
  EXPECT_EQ(entry.dllPath, L"");
  EXPECT_EQ(entry.folder, fits);

  // Entry 2 also has the engine id 5 and is loaded, but the answer follows entry 1, the first with
  // that id. Id 0 counts as not loaded even though entry 0 is marked so.
  table.Entries()[0].loaded = table.Entries()[2].loaded = true;
  EXPECT_FALSE(table.IsPluginLoaded(0));
  EXPECT_FALSE(table.IsPluginLoaded(5));
  entry.loaded = true;
  EXPECT_TRUE(table.IsPluginLoaded(5));
  // A failed entry does not count as loaded, even while its loaded mark is still set.
  entry.failed = true;
  EXPECT_FALSE(table.IsPluginLoaded(5));
}

TEST_F(PluginLifeCycle, TheProxyAlsoReachesTheExportsThatNoScanUses) {
  const std::set<std::string> rare = {"VQE_MakeCustomUpstream", "VQE_CleanCustomUpstreamData",
                                      "VQE_QueryRevokedList", "VQE_QueryRevocationSerial"};
  ScriptableEngine engine(TestFolder(), L"engine.dll", EngineExports::Usual().With(rare));
  // Joins the arguments into one decimal number, so a lost or swapped one shows: 1 and 2 give 12.
  const auto asDigits = [](auto... words) {
    uint32_t number = 0;
    ((number = number * 10 + words), ...);
    return number;
  };
  engine.Answer("ZNA_ReportScanningStatus", 9);
  engine.On<VQE_MakeCustomUpstream_t>("VQE_MakeCustomUpstream", asDigits);
  engine.On<VQE_CleanCustomUpstreamData_t>("VQE_CleanCustomUpstreamData", asDigits);
  engine.On<VQE_QueryRevokedList_t>("VQE_QueryRevokedList", asDigits);
  uint32_t error = 0;
  engine.On<VQE_QueryRevocationSerial_t>("VQE_QueryRevocationSerial",
                                         [&](uint32_t* serial, uint32_t) {
                                           *serial = 77;
                                           // Answers 0 the first time and 1 the second, while the
                                           // serial is 77 both times. The proxy must discard a
                                           // serial that comes with an error and return 0.
                                           return error++;
                                         });
  const auto proxy = CreateZnaApiDllWrapProxy();
  ASSERT_TRUE(proxy->Load({.dllPath = engine.Path(), .folder = engine.Folder()}));
  EXPECT_EQ(proxy->ReportScanningStatus(), 9U);
  EXPECT_EQ(proxy->MakeCustomUpstream(1, 2), 12U);
  EXPECT_EQ(proxy->CleanCustomUpstreamData(3), 3U);
  EXPECT_EQ(proxy->QueryRevokedList(1, 2, 3, 4, 5), 12345U);
  EXPECT_EQ(proxy->QueryRevocationSerial(), 77U);
  EXPECT_EQ(proxy->QueryRevocationSerial(), 0U) << "the engine answered with an error";
  proxy->Unload();
}

}  // namespace
}  // namespace vqsm::test
