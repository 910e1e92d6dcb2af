// The service and the connection, against a driver that the service manager really loads.

#include <gtest/gtest.h>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/os_info.h"
#include "objectio/minifilter/minifilter_connection.h"
#include "objectio/minifilter/minifilter_service.h"
#include "scanner/scanner_manager.h"
#include "support/host.h"
#include "support/import_patch.h"
#include "support/minifilter_control.h"
#include "support/test_folder.h"

namespace vqsm {
namespace {

using test::ChangeDriverScript;
using test::MinifilterServiceState;

class MinifilterSerial : public ::testing::Test {
 protected:
  MinifilterSerial() {
    BindOptionalSystemFunctions();
    SetHostMode(HostMode::Standalone);
    SetBaseFolder(test::TestBinaryPath());  // Without a backslash at its end.
  }
  ~MinifilterSerial() override { CloseMinifilterConnection(); }

  static void Apply(bool enable, bool uninstall) {
    GetSettings().EnableStandalonePortwarden = enable;
    GetSettings().UnistallStandalonePortwarden = uninstall;
    ApplyStandaloneMinifilterSettings();
  }

  static void MarkDriver() {
    ChangeDriverScript([](TestDriverScript& script) { script.mark = 1; });
  }
  static bool IsMarkedDriver() { return test::ReadDriverScript().mark == 1; }

  const test::CleanMinifilterService clean_;
  StandaloneMinifilterService service_;
};

TEST_F(MinifilterSerial, TheSettingsInstallAndRemoveTheService) {
  Apply(false, false);
  EXPECT_EQ(MinifilterServiceState(), std::nullopt);

  Apply(true, true);
  EXPECT_EQ(MinifilterServiceState(), SERVICE_RUNNING);
  EXPECT_EQ(test::ReadMinifilterRegistry(),
            test::ExpectedMinifilterRegistry(test::TestBinaryPath(L"vqpw.sys")));
  EXPECT_EQ(ProbeMinifilterDevice(), 1U);

  Apply(false, false);
  EXPECT_EQ(MinifilterServiceState(), SERVICE_RUNNING);

  Apply(false, true);
  EXPECT_EQ(MinifilterServiceState(), std::nullopt);
  EXPECT_EQ(test::ReadMinifilterRegistry(), test::RegistryValues());
  EXPECT_EQ(ProbeMinifilterDevice(), 0U);
}

TEST_F(MinifilterSerial, AWorkingServiceIsKeptAndOnlyItsCreatorRemovesIt) {
  ASSERT_TRUE(service_.Install());
  MarkDriver();
  StandaloneMinifilterService otherProcess;
  EXPECT_FALSE(otherProcess.Install());
  ChangeDriverScript([](TestDriverScript& script) { script.refusedRequest = 0x7F010; });
  EXPECT_EQ(ProbeMinifilterDevice(), std::nullopt);
  EXPECT_FALSE(otherProcess.Install());
  EXPECT_TRUE(otherProcess.Uninstall());
  EXPECT_TRUE(IsMarkedDriver());

  EXPECT_TRUE(service_.Uninstall());
  EXPECT_EQ(MinifilterServiceState(), std::nullopt);
}

TEST_F(MinifilterSerial, AnUnwellOrStoppedServiceIsReplaced) {
  ASSERT_TRUE(service_.Install());
  MarkDriver();
  ChangeDriverScript([](TestDriverScript& script) { script.probeAnswer = 0; });
  EXPECT_TRUE(service_.Install());
  EXPECT_FALSE(IsMarkedDriver());

  test::StopMinifilterService();
  const std::wstring moved =
      test::CopyIntoFolder(test::TestBinaryPath(L"vqpw.sys"), test::TestFolder());
  SetBaseFolder(test::TestFolder() + L'\\');
  EXPECT_TRUE(service_.Install());
  EXPECT_EQ(MinifilterServiceState(), SERVICE_RUNNING);
  EXPECT_EQ(test::ReadMinifilterRegistry(), test::ExpectedMinifilterRegistry(moved));
}

TEST_F(MinifilterSerial, AFailedInstallationLeavesNoService) {
  for (const std::wstring& folderWithoutDriver : {std::wstring(), test::TestFolder()}) {
    SetBaseFolder(folderWithoutDriver);
    EXPECT_FALSE(service_.Install());
    EXPECT_EQ(MinifilterServiceState(), std::nullopt);
  }

  SetBaseFolder(test::TestBinaryPath());
  decltype(RegSetValueExW)* const refuse = [](HKEY, LPCWSTR, DWORD, DWORD, const BYTE*, DWORD)
                                               WINAPI -> LONG { return ERROR_ACCESS_DENIED; };
  const test::ImportPatch patch("RegSetValueExW", refuse);
  EXPECT_FALSE(WriteStandaloneMinifilterRegistry());
  EXPECT_FALSE(service_.Install());
  EXPECT_EQ(MinifilterServiceState(), std::nullopt);
}

TEST_F(MinifilterSerial, AServiceThatSomeoneElseJustStartedCountsAsInstalled) {
  decltype(StartServiceA)* const lostRace = [](SC_HANDLE, DWORD, LPCSTR*) WINAPI -> BOOL {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return FALSE;
  };
  const test::ImportPatch patch("StartServiceA", lostRace);
  EXPECT_TRUE(service_.Install());
  EXPECT_NE(MinifilterServiceState(), std::nullopt);
}

TEST_F(MinifilterSerial, TheConnectionLearnsTheVersionOnceTheDriverRuns) {
  MinifilterConnection& connection = GetMinifilterConnection();
  EXPECT_EQ(connection.OpenDevice(), nullptr);
  EXPECT_EQ(GetSettings().minifilterVersion, 0U);
  ASSERT_TRUE(service_.Install());

  const struct {
    PwVersion version;
    uint32_t packed;
    bool fileReads;
  } cases[] = {{{5, 50, 10189}, 0x053227CD, false}, {{5, 50, 10190}, 0x053227CE, true},
               {{5, 49, 60000}, 0x0531EA60, false}, {{5, 51, 0}, 0x05330000, true},
               {{4, 99, 60000}, 0x0463EA60, false}, {{6, 0, 0}, 0x06000000, true}};
  for (const auto& row : cases) {
    ChangeDriverScript([&](TestDriverScript& script) { script.version = row.version; });
    HANDLE device = connection.OpenDevice();
    EXPECT_EQ(connection.OpenDevice(), device);
    EXPECT_EQ(GetSettings().minifilterVersion, row.packed);
    EXPECT_EQ(connection.FileAccessDevice() != nullptr, row.fileReads) << row.packed;
    CloseMinifilterConnection();
  }

  ChangeDriverScript([](TestDriverScript& script) { script.refusedRequest = 0x7FDDC; });
  EXPECT_NE(connection.OpenDevice(), nullptr);
  EXPECT_EQ(connection.FileAccessDevice(), nullptr);
}

TEST_F(MinifilterSerial, ThePowerTimesTellARecentWaking) {
  EXPECT_FALSE(IsWithinAfterSleepInterval(nullptr));
  ASSERT_TRUE(service_.Install());
  HANDLE device = GetMinifilterConnection().OpenDevice();

  constexpr uint64_t kSecond = 10'000'000;
  const struct {
    uint64_t wake, sleep, now;
    bool within;
    uint32_t status = 1;
    uint32_t error = 0;
  } cases[] = {
      {1000, 0, 1001, false},       {1000, 2000, 9000, true},
      {3000, 2000, 3599, true},     {3000, 2000, 3600, false},
      {3000, 2000, 2999, false},    {3000, 2000, 3001 + (1ULL << 32), false},
      {1000, 2000, 9000, false, 0}, {1000, 2000, 9000, false, 1, 5},
  };
  for (const auto& row : cases) {
    ChangeDriverScript([&](TestDriverScript& script) {
      script.powerTimes = {.status = row.status,
                           .error = row.error,
                           .wakeTime = row.wake * kSecond,
                           .sleepTime = row.sleep * kSecond,
                           .currentTime = row.now * kSecond};
    });
    EXPECT_EQ(IsWithinAfterSleepInterval(device), row.within) << "case " << &row - cases;
  }
}

TEST_F(MinifilterSerial, TheManagerHoldsTheDeviceAndSparesRunningProgramsAfterAWaking) {
  ASSERT_TRUE(service_.Install());
  ChangeDriverScript([](TestDriverScript& script) { script.version = {8, 80, 0}; });
  test::ScriptableEngine engine(test::TestFolder());
  const EngineLoadRecord record = engine.LoadRecord(1);
  DummyConnector connector;
  CScannerManager manager(connector);
  ASSERT_TRUE(manager.Initialize() && manager.LoadEngines({&record, 1}));
  EXPECT_NE(GetMinifilterConnection().FileAccessDevice(), nullptr);

  test::WriteTestFile(BaseFolderPath(L"vqav32.exe"), "MZ");
  const std::string frontEnd = test::ToUtf8(BaseFolderPath(L"vqav32.exe"));
  for (const bool slept : {true, false}) {
    ChangeDriverScript(
        [&](TestDriverScript& script) { script.powerTimes = {.status = 1, .sleepTime = slept}; });
    manager.ScanTask(
        TaskKind::OnDemand,
        OnDemandRequest{
            .targets = {.value = frontEnd.c_str(), .size = frontEnd.size() + 1},
            .options = {.scanFlags = VQSM_SCAN_RUNNING_PROGRAMS, .scanAllFiles = true}});
    EXPECT_EQ(engine.CountOf("ZNA_ScanFileEx") > 1, !slept) << "one is the target itself";
    engine.ForgetCalls();
  }

  EXPECT_TRUE(manager.Uninitialize());
  EXPECT_EQ(GetMinifilterConnection().FileAccessDevice(), nullptr);
}

}  // namespace
}  // namespace vqsm
