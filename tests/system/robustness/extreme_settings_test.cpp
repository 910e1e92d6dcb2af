// Every numeric setting at 0, 1 and its largest value, from before the engines are loaded.
#include <map>
#include <tuple>

#include "support/archives.h"
#include "support/reference_sha1.h"
#include "system/robustness/stress_host.h"

namespace vqsm::test {
namespace {

using Names = std::vector<const char*>;

const Names kOfScanning = {"ActivityInterval",
                           "FrequencyCount",
                           "MaxScanTime",
                           "DiskLogSize",
                           "InMemoryLogSize",
                           "DeleteOlderThenDays",
                           "SystemScanMalware",
                           "AlertScanWizard",
                           "DisableConcurrentScan",
                           "EnableAdvancedHeuristic",
                           "QuarantineTarEnabled",
                           "SandboxFlags",
                           "MaxArchiveNesting",
                           "EnableStandalonePortwarden",
                           "UnistallStandalonePortwarden",
                           "QuickNightglassScan",
                           "NeedLoadingPerfMon",
                           "SecActionQuarantine",
                           "SecActionQuarantineMaxFileSize",
                           "MaxAllocSize",
                           "MaxHeapMemory",
                           "ShouldScanReparsePoints",
                           "DisableAsynchScanning",
                           "DisableCelestorLowPrioLoading",
                           "DisableOptimizeProcessMemory",
                           "DisableDeepProcessScanningTask",
                           "QuarantineTarObfuscationFlag",
                           "ConcurrentODSFiles",
                           "AfterSleepInterval",
                           "EnableUtf8Alerts",
                           "AdvFeatureControl",
                           "ProgressSendInterval",
                           "ScanOffloadFlags",
                           "MaxThreadsInThreadPool"};

const Names kOfReputation = {"HiveLogSize",
                             "KnownCleanFileEnabled",
                             "ULFlags",
                             "TivaThrottlingCounter",
                             "MaxULFileSize",
                             "MaxProcessImageSize",
                             "IsEnginesUpdated",
                             "MaxShortTivaTimeout",
                             "TivaPositiveResponseSimulation",
                             "ReloadPathNormalizationPeriod",
                             "UpstreamLimit",
                             "UpstreamPeriod",
                             "HiveAutoVacuum",
                             "HiveDebugVacuum",
                             "HiveVersionId",
                             "HiveStandaloneMode",
                             "Hive2AssertsValueSetting",
                             "ScanBatchDispatchBatchSize",
                             "ScanBatchDispatchPoolSize",
                             "HashingFrameSize"};

const Names kOnlyStored = {"SaveFalLogInterval",
                           "AVPExtFlags",
                           "DisableVQSMDbg",
                           "DisableWtsCleanedFilesRemoval",
                           "QuarantineTARConverted",
                           "SampleSubmissionFlags",
                           "MaxMIMENesting",
                           "AlertSpoolingInterval",
                           "KeepSpamScannerLoaded",
                           "EnableHeapVerification",
                           "MaxAuthWhitelistingFileSize",
                           "SumbitCrashUpSteamAfter",
                           "MaintainsThreadWakeTime",
                           "IsAvServerProduct",
                           "RebootForceInterval",
                           "UpstreamDelayAfterBoot",
                           "HiveGarbageCollectionInterval",
                           "HiveGarbageCollectionMinInterval",
                           "HiveGarbageCollectionDuration",
                           "HiveVacuumInterval",
                           "HiveEnableVacuum",
                           "ExcludeDLQUpdateTimeout",
                           "CatalogRefreshInterval",
                           "TelemetryUpstreamPeriod",
                           "TelemetrySerializePeriod",
                           "TelemetrySlowFileCount",
                           "QuarantineDirectoryProtected",
                           "EnableMinifilter",
                           "CiticalAssertsProduceDump",
                           "DisableLookAHeadScanning",
                           "LookAHeadScanningThreads",
                           "LookAHeadScanningMaxFiles",
                           "DisableReportingFileOpenErrors",
                           "DisableReportingEncryptedOpenErrors",
                           "AuthCheckForNetworkDrivesMaxSize",
                           "AVHUpdateFlags"};

constexpr uint32_t kExtremes[] = {0, 1, UINT32_MAX};
constexpr Road kRoads[] = {Road::Inline, Road::Pool, Road::Reputation, Road::Batches};

using Settings = std::vector<NamedSetting>;

uint32_t ValueOf(const Settings& settings, std::string_view name, uint32_t otherwise) {
  const auto found = std::ranges::find(settings, name, &NamedSetting::name);
  return found == settings.end() ? otherwise : found->value;
}

/// What the settings allow to go undetected.
struct Excuses {
  Excuses(Road road, const Settings& settings)
      : everything(ValueOf(settings, "TivaPositiveResponseSimulation", 0) != 0 &&
                   (road >= Road::Reputation || ValueOf(settings, "ULFlags", 0) == UINT32_MAX)),
        members(everything || (ValueOf(settings, "ScanOffloadFlags", 0) & 1)),
        nestedMembers(members || ValueOf(settings, "MaxArchiveNesting", 1) == 0),
        membersMayFail(ValueOf(settings, "MaxAllocSize", UINT32_MAX) <= 1) {}

  bool everything;
  bool members;
  bool nestedMembers;
  bool membersMayFail;
};

class ExtremeSettingsTest : public testing::Test {
 protected:
  ExtremeSettingsTest() {
    // A digest of too little of an infected file would get it a clean answer.
    service_.SetReply("*", R"({"gen_r":50,"ttls":3600})");
    for (const std::string& start : {std::string(), kHealthy.substr(0, 1), kHealthy}) {
      service_.SetReply(Sha1Of(start), R"({"gen_r":3,"ttls":3600})");
    }
    WriteFiles({{L"clean.exe", kHealthy}});
  }

  void ScanWith(Road road, bool archives, const Settings& settings) {
    testing::Message trace;
    trace << testing::PrintToString(road);
    for (const auto& [name, value] : settings) trace << ' ' << name << '=' << value;
    SCOPED_TRACE(trace);
    // New to the database each time.
    const std::string healthy = kHealthy + std::to_string(++scans_);
    const std::string inner = Pack(ArchiveKind::Zip, {{"deep.exe", healthy + kVirus}});
    WriteFiles({{L"infected.exe", healthy + kVirus},
                {L"box.zip", Pack(ArchiveKind::Zip, {{"in.exe", kInfected}, {"in.zip", inner}})}});

    StressHost host;
    if (partners_.empty()) partners_ = HoldPartners();  // Only for speed.
    host.StartOn(road, settings);
    const TaskLog log = host.Scan({TestHost::Files(), VQSM_ACTION_CLEAN, archives});
    EXPECT_TRUE(EndedOnce(log));
    EXPECT_EQ(log.events.size(), 3U);
    CheckFindings(log, archives, Excuses(road, settings));
    EXPECT_EQ(ReadTestFile(TestHost::Files(L"clean.exe")), kHealthy);

    const TaskLog system = host.ScanSystem();
    EXPECT_TRUE(EndedOnce(system));
    EXPECT_EQ(system.items.size(), StressHost::kSystemItems);
  }

  static void CheckFindings(const TaskLog& log, bool archives, const Excuses& excuses) {
    using testing::Contains;
    const std::vector<std::string> findings = Findings(log);
    if (excuses.everything) return;
    EXPECT_THAT(findings, Contains("infected.exe: 201"));
    if (excuses.membersMayFail && log.Totals().failures != 0) return;
    EXPECT_EQ(log.Totals().failures, 0U);
    if (!archives || excuses.members) return;
    EXPECT_THAT(findings, Contains(R"(box.zip\in.exe: 200)"));
    if (excuses.nestedMembers) return;
    EXPECT_THAT(findings, Contains(R"(box.zip\in.zip\deep.exe: 200)"));
  }

  ReputationFolder service_;
  std::vector<HeldLibrary> partners_;
  uint32_t scans_ = 0;
};

/// Each setting needs a library of its own, so three tests share the work for each value.
constexpr size_t kShares = 3;

class ExtremeSetting : public ExtremeSettingsTest,
                       public testing::WithParamInterface<std::tuple<uint32_t, size_t>> {
 protected:
  /// The short form takes only the road on which the settings matter most.
  void Try(const Names& names, Road usualRoad) {
    Settings settings;
    for (const char* name : names) settings.push_back({name, std::get<0>(GetParam())});
    if (cases_++ % kShares != std::get<1>(GetParam())) return;
    if (StressLevel() == 0) return ScanWith(usualRoad, /*archives=*/true, settings);
    for (const Road road : kRoads) ScanWith(road, /*archives=*/true, settings);
    ScanWith(usualRoad, /*archives=*/false, settings);
  }

  size_t cases_ = 0;
};

TEST_P(ExtremeSetting, TheScanEndsAndFindsWhatItShould) {
  for (const char* name : kOfScanning) Try({name}, Road::Pool);
  for (const char* name : kOfReputation) Try({name}, Road::Batches);
  Try(kOnlyStored, Road::Batches);
}

INSTANTIATE_TEST_SUITE_P(, ExtremeSetting,
                         testing::Combine(testing::ValuesIn(kExtremes),
                                          testing::Range(size_t{0}, kShares)),
                         [](const auto& test) {
                           return "At" + std::to_string(std::get<0>(test.param)) + "Share" +
                                  std::to_string(std::get<1>(test.param));
                         });

TEST_F(ExtremeSettingsTest, SoItDoesWithManyAtOnce) {
  Dice dice;
  for (uint32_t round = 0; round < Rounds(10, 100) && !HasFailure(); ++round) {
    Settings settings;
    for (const Names* names : {&kOfScanning, &kOfReputation}) {
      for (const char* name : *names) {
        if (dice.OneIn(4)) settings.push_back({name, dice.Pick(kExtremes)});
      }
    }
    const Road road = dice.Pick(kRoads);
    ScanWith(road, /*archives=*/!dice.OneIn(4), settings);
  }
}

}  // namespace
}  // namespace vqsm::test
