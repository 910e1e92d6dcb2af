/// The library's settings. The host changes the numeric ones by name at any time; every reader, on
/// any thread, takes the value at the moment of use.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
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

  Setting HiveLogSize;            ///< Bytes of the driver's log area; non-zero allows file records.
  Setting ActivityInterval;       ///< Seconds in which a rescan counts as a repeat.
  Setting FrequencyCount;         ///< Repeats that get a path logged.
  Setting MaxScanTime;            ///< Milliseconds that make a scan slow.
  Setting DiskLogSize;            ///< Records in the activity log's file.
  Setting InMemoryLogSize;        ///< Paths that the activity log holds between flushes.
  Setting DeleteOlderThenDays;    ///< Age limit of activity records; 0 for none.
  Setting SystemScanMalware;      ///< Bits: how system-wide detections are treated.
  Setting KnownCleanFileEnabled;  ///< Do not scan files that are known to be good.
  Setting AlertScanWizard;        ///< Bits: how the host hears of detections.
  Setting DisableConcurrentScan;  ///< Scan on the walking thread only.
  Setting EnableAdvancedHeuristic;         ///< For on-demand scans.
  Setting QuarantineTarEnabled;            ///< Store quarantine data as TAR members.
  Setting SandboxFlags;                    ///< Bit 0: scan in the sandbox.
  Setting MaxArchiveNesting;               ///< Levels of containers that are opened.
  Setting EnableStandalonePortwarden;      ///< The driver request installs the minifilter.
  Setting UnistallStandalonePortwarden;    ///< The driver request removes the minifilter.
  Setting QuickNightglassScan;             ///< Shorten the rootkit scan.
  Setting NeedLoadingPerfMon;              ///< Load the performance counters.
  Setting SecActionQuarantine;             ///< Quarantine is the secondary action.
  Setting SecActionQuarantineMaxFileSize;  ///< Its limit, in bytes.
  Setting ULFlags;                         ///< See `kUlFileRecords` and the bits after it.
  Setting TivaThrottlingCounter;           ///< Thins out the upload candidates; 0 takes all.
  Setting MaxULFileSize;                   ///< Limit in bytes for hashing and uploading.
  Setting IsEnginesUpdated;                ///< The engines have current definitions.
  Setting MaxShortTivaTimeout;             ///< Milliseconds; reputation time-outs are multiples.
  Setting TivaPositiveResponseSimulation;  ///< Answer reputation queries locally.
  Setting ReloadPathNormalizationPeriod;   ///< Milliseconds that the folder list lasts.
  Setting UpstreamLimit;                   ///< Submissions in a period, and pending files.
  Setting UpstreamPeriod;                  ///< That period, in milliseconds.
  Setting MaxAllocSize;                    ///< Limit in bytes for any scratch block.
  Setting MaxHeapMemory;                   ///< Limit in bytes for a scratch block on the heap.
  Setting ShouldScanReparsePoints;         ///< Follow junctions and links to folders.
  Setting DisableAsynchScanning;           ///< No asynchronous reads through the driver.
  Setting HiveAutoVacuum;                  ///< For the database library.
  Setting HiveDebugVacuum;                 ///< For the database library.
  Setting HiveVersionId;                   ///< 32 asks for the second database library.
  Setting HiveStandaloneMode;              ///< Allows file records without a log area.
  Setting Hive2AssertsValueSetting;        ///< For the database library.
  Setting DisableCelestorLowPrioLoading;   ///< That engine updates at normal priority.
  Setting DisableOptimizeProcessMemory;    ///< Never trim the working set.
  Setting DisableDeepProcessScanningTask;  ///< Leave out the deep scan of processes.
  Setting QuarantineTarObfuscationFlag;    ///< 0 by region, 1 on, anything else off.
  Setting ScanBatchDispatchBatchSize;      ///< Files in a batch.
  Setting ScanBatchDispatchPoolSize;       ///< Sizes the batch pool; 0 scans without batches.
  Setting HashingFrameSize;                ///< Bytes in one read while hashing.
  Setting ConcurrentODSFiles;              ///< Files that one task scans at a time.
  Setting AfterSleepInterval;              ///< Seconds that count as just after a resume.
  Setting EnableUtf8Alerts;                ///< Object names are UTF-8, not ANSI.
  Setting AdvFeatureControl;               ///< Bits: features of memory and system scans.
  Setting ProgressSendInterval;            ///< Milliseconds between progress records.
  Setting ScanOffloadFlags;                ///< Bit 0: only delegated scans open containers.
  Setting MaxThreadsInThreadPool;          ///< Read once, when the shared pool is made.

  // Hosts set these too. They are kept, and change nothing in this library.
  Setting SaveFalLogInterval;
  Setting AVPExtFlags;
  Setting DisableVQSMDbg;
  Setting DisableWtsCleanedFilesRemoval;
  Setting QuarantineTARConverted;
  Setting SampleSubmissionFlags;
  Setting MaxMIMENesting;
  Setting AlertSpoolingInterval;
  Setting KeepSpamScannerLoaded;
  Setting EnableHeapVerification;
  Setting MaxAuthWhitelistingFileSize;
  Setting MaxProcessImageSize;
  Setting SumbitCrashUpSteamAfter;
  Setting MaintainsThreadWakeTime;
  Setting IsAvServerProduct;
  Setting RebootForceInterval;
  Setting UpstreamDelayAfterBoot;
  Setting HiveGarbageCollectionInterval;
  Setting HiveGarbageCollectionMinInterval;
  Setting HiveGarbageCollectionDuration;
  Setting HiveVacuumInterval;
  Setting HiveEnableVacuum;
  Setting ExcludeDLQUpdateTimeout;
  Setting CatalogRefreshInterval;
  Setting TelemetryUpstreamPeriod;
  Setting TelemetrySerializePeriod;
  Setting TelemetrySlowFileCount;
  Setting QuarantineDirectoryProtected;
  Setting EnableMinifilter;
  Setting CiticalAssertsProduceDump;
  Setting DisableLookAHeadScanning;
  Setting LookAHeadScanningThreads;
  Setting LookAHeadScanningMaxFiles;
  Setting DisableReportingFileOpenErrors;
  Setting DisableReportingEncryptedOpenErrors;
  Setting AuthCheckForNetworkDrivesMaxSize;
  Setting AVHUpdateFlags;

  /// 0xMMmmBBBB for major, minor and build; 0 without the driver.
  std::atomic<uint32_t> minifilterVersion = 0;
  uint32_t antiVirusVersion = 0;  ///< 0xMMMMmmmm for major and minor.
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

struct NumericSettingEntry {
  EngineHostSettings::Setting EngineHostSettings::* field;
  std::string_view name;
  uint32_t defaultValue;
};

std::span<const NumericSettingEntry> GetAllNumericSettings();

EngineHostSettings& GetSettings();

}  // namespace vqsm
