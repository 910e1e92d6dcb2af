#include <windows.h>

#include <gmock/gmock.h>

#include <array>
#include <optional>
#include <vector>

#include "host/crash/fault_guard.h"
#include "host/util/registry.h"
#include "support/export_patch.h"
#include "support/records_fixture.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;

/// Whether a database was named, the code, and the first three arguments.
using Sent = std::array<uint32_t, 5>;
std::vector<Sent> g_sent;
uint32_t g_settingResult = 0;

uint32_t __stdcall NoteSetting(HiveDatabase* database, HiveRuntimeSetting* setting, uint32_t) {
  const uint32_t* arguments = setting->arguments;
  g_sent.push_back({database != nullptr, setting->code, arguments[0], arguments[1], arguments[2]});
  return g_settingResult;
}

uint32_t Word(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

class HiveLifeCycle : public RecordsSetUp {};

TEST_F(HiveLifeCycle, NeedsTheFlagAndALogSizeOrStandaloneMode) {
  const struct {
    uint32_t flags, logSize, standalone;
    bool enabled;
  } cases[] = {
      {0, 0, 0, false}, {1, 0, 0, false}, {0x2C, 1, 1, false}, {1, 1, 0, true}, {1, 0, 1, true}};
  for (const auto& c : cases) {
    GetSettings().ULFlags = c.flags;
    GetSettings().HiveLogSize = c.logSize;
    GetSettings().HiveStandaloneMode = c.standalone;
    EXPECT_EQ(hive_.Initialize(), c.enabled);
    EXPECT_EQ(GetModuleHandleW(L"vqhive2.dll") != nullptr, c.enabled);
    EXPECT_EQ(OpenRecord(L"C:\\a")->IsOpen(), c.enabled && c.standalone != 0);
    hive_.Shutdown();
  }
}

TEST_F(HiveLifeCycle, SecondVersionIsReadyOnceStandaloneModeIsAccepted) {
  const ExportPatch patch({{"HIVE_SetRuntimeSetting", AsExport(NoteSetting)}});
  GetSettings().Hive2AssertsValueSetting = 5;
  GetSettings().HiveStandaloneMode = 3;
  ASSERT_TRUE(hive_.Initialize());
  EXPECT_TRUE(hive_.IsReady());
  EXPECT_TRUE(PathExists(service_.PathOf(L"hive.db")));
  EXPECT_FALSE(hive_.Initialize());
  EXPECT_THAT(g_sent, ElementsAre(Sent{0, 8, 0xFFFFFFFF, Word(GetHostKeyPathW())}, Sent{1, 7, 5},
                                  Sent{1, 9, 3}));

  hive_.Shutdown();
  EXPECT_FALSE(hive_.IsReady());
  g_settingResult = 1;
  EXPECT_TRUE(hive_.Initialize());
  EXPECT_FALSE(hive_.IsReady());
}

TEST_F(HiveLifeCycle, FirstVersionStepsInAndWaitsForTheLogArea) {
  const ExportPatch patch({{"HIVE_SetRuntimeSetting", AsExport(NoteSetting)}});
  ASSERT_TRUE(DeleteFileW(service_.PathOf(L"vqhive2.dll").c_str()));
  GetSettings().HiveAutoVacuum = 11;
  GetSettings().HiveDebugVacuum = 12;
  char area[16] = {};
  hive_.SetSharedLogArea(area, 1, nullptr);
  ASSERT_TRUE(hive_.Initialize());
  EXPECT_FALSE(hive_.IsSecondVersion());
  EXPECT_FALSE(hive_.IsReady());

  hive_.SetSharedLogArea(area, 16, &area[1]);
  hive_.SetSharedLogArea(area, 2, nullptr);
  EXPECT_TRUE(hive_.IsReady());
  EXPECT_THAT(g_sent, ElementsAre(Sent{1, 6, 11, 12}, Sent{1, 1, Word(area), 16, Word(&area[1])}));
}

TEST_F(HiveLifeCycle, StaysClosedWithoutAWholeLibraryOrASoundFile) {
  for (const char* name : {"HIVE_Init", "HIVE_SetIncrementBuffer", "HIVE_FindNextFileRecord"}) {
    const ExportPatch patch({{name, nullptr}});
    EXPECT_FALSE(hive_.Initialize()) << name;
  }
  WriteTestFile(service_.PathOf(L"hive.db"), std::string(5000, 'x'));
  EXPECT_FALSE(hive_.Initialize());
  for (const std::wstring& folder : {TestFolder(), std::wstring()}) {
    SetBaseFolder(folder);
    EXPECT_FALSE(hive_.Initialize());
  }
  EXPECT_FALSE(hive_.IsReady());
}

TEST_F(HiveLifeCycle, ARecordThatOutlivesTheDatabaseCallsNothing) {
  ASSERT_TRUE(hive_.Initialize());
  const FileRecordRef record = OpenRecord(L"C:\\a");
  hive_.Shutdown();
  EXPECT_FALSE(hive_.SetReputationInfo(record, {}, 0));
  hive_.FinishFileRecord(record);
  EXPECT_FALSE(record->IsOpen());
}

class HiveResetSerial : public RecordsSetUp {};

HiveDatabase* __stdcall CrashingInit(void*, const HiveInitBlock*) {
  RaiseException(0xE0001234, 0, 0, nullptr);
  return nullptr;
}

std::optional<uint32_t> ResetRequest() {
  return ReadRegistryDword(GetRegistryRoot(), GetHostKeyPathW(), L"HiveResetRequired");
}

TEST_F(HiveResetSerial, ACrashWhileOpeningMakesTheNextStartDeleteTheFile) {
  SetHostMode(HostMode::Integrated);
  WriteTestFile(service_.PathOf(L"hive.db"), std::string(5000, 'x'));
  {
    const ExportPatch patch({{"HIVE_Init", AsExport(CrashingInit)}});
    EXPECT_FALSE(RunContained([&] { hive_.Initialize(); }));
  }
  EXPECT_EQ(ResetRequest(), 1U);
  EXPECT_TRUE(hive_.Initialize());
  EXPECT_TRUE(hive_.WasReset());
  EXPECT_EQ(ResetRequest(), std::nullopt);
}

TEST_F(HiveResetSerial, ADamagedDigestMakesTheNextStartDeleteTheFile) {
  SetHostMode(HostMode::Integrated);
  ASSERT_TRUE(hive_.Initialize());
  const std::wstring path = TestFolder() + L"\\a.exe";
  const FileRecordRef record = OpenRecord(path);
  hive_.StoreFileHashes(record, HashesOf(1, 0));
  record->Commit();
  hive_.Shutdown();
  service_.DamageDigests(2, "zeroblob(20)");

  ASSERT_TRUE(hive_.Initialize());
  EXPECT_FALSE(hive_.WasReset());
  HiveFileHashes hashes;
  hive_.ReadFileHashes(OpenRecord(path), hashes);
  EXPECT_EQ(ResetRequest(), 1U);
  hive_.Shutdown();
  EXPECT_TRUE(hive_.Initialize());
  EXPECT_TRUE(hive_.WasReset());
  EXPECT_EQ(ResetRequest(), std::nullopt);
}

}  // namespace
}  // namespace vqsm::test
