/*
 * Keeps the numeric settings as atomic fields of one shared object, and a table that ties each
 * listed field to its name and default. The constructor walks the table to fill in the defaults,
 * and the setter searches the same table by name, so one row serves both. Readers load the fields
 * directly, without a lock. Two settings need more than a plain load or store: the packed driver
 * version, and the quarantine choice that can depend on the region.
 */
#include "host/settings/settings.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "host/crash/critical_error.h"
#include "host/settings/product_identity.h"
#include "host/settings/user_profiles.h"

namespace vqsm {
namespace {

// The field's own spelling becomes the name that the host must send, so renaming a field also
// changes what hosts can set.
#define VQSM_SETTING(name, defaultValue) {&EngineHostSettings::name, #name, defaultValue}

// A field without a row here starts at zero and cannot be set by name. The order of rows has no
// effect, since they are found by name. Units differ from field to field: `UpstreamPeriod` is in
// milliseconds, so 3'600'000 is one hour, while `AfterSleepInterval` is in seconds, so 600 is ten
// minutes. `MaxULFileSize` is in bytes, and 7'340'032 is 7 MiB.
constexpr NumericSettingEntry kNumericSettings[] = {
    // The minifilter service.
    VQSM_SETTING(HiveLogSize, 0),
    // The file activity log.
    VQSM_SETTING(SaveFalLogInterval, 60),
    VQSM_SETTING(ActivityInterval, 60),
    VQSM_SETTING(FrequencyCount, 3),
    VQSM_SETTING(MaxScanTime, 10'000),
    VQSM_SETTING(DiskLogSize, 1000),
    VQSM_SETTING(InMemoryLogSize, 10'000),
    VQSM_SETTING(DeleteOlderThenDays, 7),
    // The anti-virus.
    VQSM_SETTING(AVPExtFlags, 0),
    VQSM_SETTING(SystemScanMalware, 0),
    VQSM_SETTING(KnownCleanFileEnabled, 0),
    VQSM_SETTING(AlertScanWizard, 0),
    VQSM_SETTING(DisableVQSMDbg, 0),
    VQSM_SETTING(DisableConcurrentScan, 0),
    VQSM_SETTING(EnableAdvancedHeuristic, 0),
    VQSM_SETTING(DisableWtsCleanedFilesRemoval, 0),
    VQSM_SETTING(QuarantineTARConverted, 0),
    VQSM_SETTING(QuarantineTarEnabled, 0),
    // The host.
    VQSM_SETTING(SandboxFlags, 0),
    VQSM_SETTING(SampleSubmissionFlags, 0),
    VQSM_SETTING(MaxArchiveNesting, 4),
    VQSM_SETTING(MaxMIMENesting, 5),
    VQSM_SETTING(EnableStandalonePortwarden, 0),
    VQSM_SETTING(UnistallStandalonePortwarden, 0),
    VQSM_SETTING(AlertSpoolingInterval, 0),
    VQSM_SETTING(QuickNightglassScan, 0),
    VQSM_SETTING(KeepSpamScannerLoaded, 0),
    VQSM_SETTING(NeedLoadingPerfMon, 0),
    VQSM_SETTING(SecActionQuarantine, 0),
    VQSM_SETTING(SecActionQuarantineMaxFileSize, 0),
    VQSM_SETTING(ULFlags, 0),
    VQSM_SETTING(TivaThrottlingCounter, 0),
    VQSM_SETTING(EnableHeapVerification, 0),
    VQSM_SETTING(MaxULFileSize, 7'340'032),
    VQSM_SETTING(MaxAuthWhitelistingFileSize, 7'340'032),
    VQSM_SETTING(MaxProcessImageSize, 20'971'520),
    VQSM_SETTING(SumbitCrashUpSteamAfter, 300),
    VQSM_SETTING(MaintainsThreadWakeTime, 30'000),
    VQSM_SETTING(IsAvServerProduct, 0),
    VQSM_SETTING(IsEnginesUpdated, 0),
    VQSM_SETTING(RebootForceInterval, 120'000),
    VQSM_SETTING(UpstreamDelayAfterBoot, 120'000),
    VQSM_SETTING(MaxShortTivaTimeout, 100),
    VQSM_SETTING(TivaPositiveResponseSimulation, 0),
    VQSM_SETTING(ReloadPathNormalizationPeriod, 300'000),
    VQSM_SETTING(UpstreamLimit, 60),
    VQSM_SETTING(UpstreamPeriod, 3'600'000),
    VQSM_SETTING(MaxAllocSize, 134'217'728),
    VQSM_SETTING(MaxHeapMemory, 10'485'760),
    VQSM_SETTING(ShouldScanReparsePoints, 0),
    VQSM_SETTING(DisableAsynchScanning, 0),
    VQSM_SETTING(HiveGarbageCollectionInterval, 3'600'000),
    VQSM_SETTING(HiveGarbageCollectionMinInterval, 900'000),
    VQSM_SETTING(HiveGarbageCollectionDuration, 60'000),
    VQSM_SETTING(HiveVacuumInterval, 604'800),
    VQSM_SETTING(HiveAutoVacuum, 0),
    VQSM_SETTING(HiveDebugVacuum, 0),
    VQSM_SETTING(HiveEnableVacuum, 0),
    VQSM_SETTING(HiveVersionId, 16),
    VQSM_SETTING(HiveStandaloneMode, 0),
    VQSM_SETTING(Hive2AssertsValueSetting, 0),
    VQSM_SETTING(ExcludeDLQUpdateTimeout, 300'000),
    VQSM_SETTING(DisableCelestorLowPrioLoading, 0),
    VQSM_SETTING(CatalogRefreshInterval, 604'800),
    VQSM_SETTING(DisableOptimizeProcessMemory, 0),
    VQSM_SETTING(DisableDeepProcessScanningTask, 0),
    VQSM_SETTING(TelemetryUpstreamPeriod, 86'400),
    VQSM_SETTING(TelemetrySerializePeriod, 900),
    VQSM_SETTING(TelemetrySlowFileCount, 5),
    VQSM_SETTING(QuarantineDirectoryProtected, 0),
    VQSM_SETTING(EnableMinifilter, 0),
    VQSM_SETTING(QuarantineTarObfuscationFlag, 0),
    VQSM_SETTING(CiticalAssertsProduceDump, 0),
    VQSM_SETTING(ScanBatchDispatchBatchSize, 12),
    VQSM_SETTING(ScanBatchDispatchPoolSize, 0),
    VQSM_SETTING(HashingFrameSize, 524'288),
    VQSM_SETTING(ConcurrentODSFiles, 6),
    VQSM_SETTING(DisableLookAHeadScanning, 0),
    VQSM_SETTING(LookAHeadScanningThreads, 0),
    VQSM_SETTING(LookAHeadScanningMaxFiles, 5000),
    VQSM_SETTING(AfterSleepInterval, 600),
    VQSM_SETTING(EnableUtf8Alerts, 0),
    VQSM_SETTING(DisableReportingFileOpenErrors, 0),
    VQSM_SETTING(DisableReportingEncryptedOpenErrors, 0),
    VQSM_SETTING(AdvFeatureControl, 0),
    VQSM_SETTING(AuthCheckForNetworkDrivesMaxSize, 0),
    VQSM_SETTING(ProgressSendInterval, 1000),
    VQSM_SETTING(ScanOffloadFlags, 0),
    VQSM_SETTING(AVHUpdateFlags, 0),
    VQSM_SETTING(MaxThreadsInThreadPool, 20),
};

#undef VQSM_SETTING

constexpr uint32_t kObfuscationByRegion = 0;
constexpr uint32_t kObfuscationOn = 1;

}  // namespace

// The span views a constant table with static lifetime, so it may be kept.
std::span<const NumericSettingEntry> GetAllNumericSettings() { return kNumericSettings; }

// The frequency stays 0 if the query fails.
EngineHostSettings::EngineHostSettings() {
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency)) performanceFrequency = frequency.QuadPart;
  for (const NumericSettingEntry& row : GetAllNumericSettings())
    this->*row.field = row.defaultValue;
}

// The value is stored as given, with no range check, so each reader has to cope with any 32-bit
// number. The store is atomic: a reader on another thread gets either the old value or the new
// one.
bool EngineHostSettings::SetNumericSetting(std::string_view name, uint32_t value) {
  const auto rows = GetAllNumericSettings();
  const auto row = std::ranges::find(rows, name, &NumericSettingEntry::name);
  if (row == rows.end()) return false;
  this->*row->field = value;
  return true;
}

// Build fills the low 16 bits, minor the next 8 and major the top 8. Version 1.2 build 300 gives
// 0x0102012C, so for parts that fit, a plain comparison of two packed numbers orders the versions.
// A part above 65535 stores 0 instead. The field is written before `CheckBool` is told of the
// outcome.
void EngineHostSettings::SetMinifilterVersion(uint32_t major, uint32_t minor, uint32_t build) {
  const bool valid = std::max({major, minor, build}) <= std::numeric_limits<uint16_t>::max();
  minifilterVersion = valid ? MAKELONG(build, MAKEWORD(minor, major)) : 0;
  CheckBool(valid);
}

bool EngineHostSettings::IsQuarantineTarObfuscationEnabled() const {
  const uint32_t choice = QuarantineTarObfuscationFlag;
  if (choice != kObfuscationByRegion) return choice == kObfuscationOn;
  return !HasJapaneseUserProfile() && GetProductIdentity().language != L"JPN";
}

// Built at the first call, with the defaults in place before any caller sees it.
EngineHostSettings& GetSettings() {
  static EngineHostSettings settings;
  return settings;
}

}  // namespace vqsm
