/// The library's settings. The host changes the numeric ones by name at any time; every reader, on
/// any thread, takes the value at the moment of use.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vqsm {

/// Bits of `ULFlags`.
inline constexpr uint32_t kUlFileRecords = 0x1;
inline constexpr uint32_t kUlReputationOfScannedFiles = 0x4;
inline constexpr uint32_t kUlReputationOfRequestFiles = 0x8;
inline constexpr uint32_t kUlUpstream = 0x20;  ///< Also switches crash records on.
inline constexpr uint32_t kUlNoUpstream = 0x40;

/// The numeric fields are spelt as the host names them.
struct EngineHostSettings {
  using Setting = std::atomic<uint32_t>;

  EngineHostSettings();

  /// False for an unknown name; the comparison is exact.
  bool SetNumericSetting(std::string_view name, uint32_t value);
  void SetMinifilterVersion(uint32_t major, uint32_t minor, uint32_t build);
  bool IsQuarantineTarObfuscationEnabled() const;

  Setting HiveLogSize;
  Setting SaveFalLogInterval;
  Setting ActivityInterval;
  Setting FrequencyCount;
  Setting MaxScanTime;
  Setting DiskLogSize;
  Setting InMemoryLogSize;
  Setting DeleteOlderThenDays;
  Setting AVPExtFlags;
  Setting SystemScanMalware;
  Setting KnownCleanFileEnabled;
  Setting AlertScanWizard;
  Setting DisableVQSMDbg;
  Setting DisableConcurrentScan;
  Setting EnableAdvancedHeuristic;
  Setting DisableWtsCleanedFilesRemoval;
  Setting QuarantineTARConverted;
  Setting QuarantineTarEnabled;
  Setting SandboxFlags;
  Setting SampleSubmissionFlags;
  Setting MaxArchiveNesting;
  Setting MaxMIMENesting;
  Setting EnableStandalonePortwarden;
  Setting UnistallStandalonePortwarden;
  Setting AlertSpoolingInterval;
  Setting QuickNightglassScan;
  Setting KeepSpamScannerLoaded;
  Setting NeedLoadingPerfMon;
  Setting SecActionQuarantine;
  Setting SecActionQuarantineMaxFileSize;
  Setting ULFlags;
  Setting TivaThrottlingCounter;
  Setting EnableHeapVerification;
  Setting MaxULFileSize;
  Setting MaxAuthWhitelistingFileSize;
  Setting MaxProcessImageSize;
  Setting SumbitCrashUpSteamAfter;
  Setting MaintainsThreadWakeTime;
  Setting IsAvServerProduct;
  Setting IsEnginesUpdated;
  Setting RebootForceInterval;
  Setting UpstreamDelayAfterBoot;
  Setting MaxShortTivaTimeout;
  Setting TivaPositiveResponseSimulation;
  Setting ReloadPathNormalizationPeriod;
  Setting UpstreamLimit;
  Setting UpstreamPeriod;
  Setting MaxAllocSize;
  Setting MaxHeapMemory;
  Setting ShouldScanReparsePoints;
  Setting DisableAsynchScanning;
  Setting HiveGarbageCollectionInterval;
  Setting HiveGarbageCollectionMinInterval;
  Setting HiveGarbageCollectionDuration;
  Setting HiveVacuumInterval;
  Setting HiveAutoVacuum;
  Setting HiveDebugVacuum;
  Setting HiveEnableVacuum;
  Setting HiveVersionId;
  Setting HiveStandaloneMode;
  Setting Hive2AssertsValueSetting;
  Setting ExcludeDLQUpdateTimeout;
  Setting DisableCelestorLowPrioLoading;
  Setting CatalogRefreshInterval;
  Setting DisableOptimizeProcessMemory;
  Setting DisableDeepProcessScanningTask;
  Setting TelemetryUpstreamPeriod;
  Setting TelemetrySerializePeriod;
  Setting TelemetrySlowFileCount;
  Setting QuarantineDirectoryProtected;
  Setting EnableMinifilter;
  Setting QuarantineTarObfuscationFlag;
  Setting CiticalAssertsProduceDump;
  Setting ScanBatchDispatchBatchSize;
  Setting ScanBatchDispatchPoolSize;
  Setting HashingFrameSize;
  Setting ConcurrentODSFiles;
  Setting DisableLookAHeadScanning;
  Setting LookAHeadScanningThreads;
  Setting LookAHeadScanningMaxFiles;
  Setting AfterSleepInterval;
  Setting EnableUtf8Alerts;
  Setting DisableReportingFileOpenErrors;
  Setting DisableReportingEncryptedOpenErrors;
  Setting AdvFeatureControl;
  Setting AuthCheckForNetworkDrivesMaxSize;
  Setting ProgressSendInterval;
  Setting ScanOffloadFlags;
  Setting AVHUpdateFlags;
  Setting MaxThreadsInThreadPool;

  /// Major in the top byte, minor in the next, build in the low half; 0 without the driver.
  std::atomic<uint32_t> minifilterVersion = 0;
  uint32_t antiVirusVersion = 0;  ///< Major in the high half, minor in the low.
  uint64_t performanceFrequency = 0;

  // No export sets a path, so they stay empty and what needs them stays idle.
  std::string falLoggerPath;
  std::wstring filterInterfaceFolder;
  std::wstring installationRootFolder;
  std::wstring reputationClientFolder;
  std::wstring TraceUpstreamDir;
  std::wstring ExcludeProcessImage;
  std::wstring ExcludeProcessImageEx;
  std::wstring UpstreamCheckLogDir;
  std::wstring ProfileDataFolder;
  std::wstring QuarantineDirectory;
  std::wstring quarantineTarFolder;
  std::wstring ScannerManagerDLLPath;
};

EngineHostSettings& GetSettings();

}  // namespace vqsm
