/// The scanner manager as its host sees it: the seven exports of VQSM32S.dll and the records that
/// go in. What comes back through the callbacks is in host_reports.h.
///
/// Order of calls: `EngHostInitialize` or `EngHostInitialize2` once, `EngHostLoadEngines` once, any
/// number of `EngHostScanTask` calls from any threads, and `EngHostUninitialize` once when no task
/// runs. Settings may be changed and tasks cancelled at any time. Every export answers 1 or 0, and
/// none reads its last argument.
#pragma once

#include "vqsm/abi.h"
#include "vqsm/host_reports.h"

/// The host keeps the table alive until `EngHostUninitialize`. Callbacks run on the task's thread
/// or on pool threads, one at a time for each task; a record is valid only during its call. A null
/// entry is skipped.
typedef struct EngHostCallbackTable {
  const void* reserved0;
  /// Tells the id with which the task can be cancelled.
  void(VQSM_STDCALL* OnTaskStarted)(uint32_t taskId, void* context);
  void(VQSM_STDCALL* OnTaskEvent)(const EngHostEventRecord* record, void* context);
  void(VQSM_STDCALL* OnTaskReport)(const EngHostReportRecord* record, void* context);
  void(VQSM_STDCALL* OnTaskFinished)(const EngHostFinishedRecord* record, void* context);
  void(VQSM_STDCALL* OnTaskFailed)(const EngHostFailedRecord* record, void* context);
  // A table given to `EngHostInitialize` may end here.
  const void* reserved24;
  /// Takes the place of `OnTaskReport` in a table given to `EngHostInitialize2`.
  void(VQSM_STDCALL* OnTaskReportEx)(const EngHostReportRecord* record, void* context,
                                     EngHostReportReply* reply);
} EngHostCallbackTable;
VQSM_PIN_SIZE(EngHostCallbackTable, 32);
VQSM_PIN_OFFSET(EngHostCallbackTable, OnTaskStarted, 4);
VQSM_PIN_OFFSET(EngHostCallbackTable, OnTaskEvent, 8);
VQSM_PIN_OFFSET(EngHostCallbackTable, OnTaskReport, 12);
VQSM_PIN_OFFSET(EngHostCallbackTable, OnTaskFinished, 16);
VQSM_PIN_OFFSET(EngHostCallbackTable, OnTaskFailed, 20);
VQSM_PIN_OFFSET(EngHostCallbackTable, OnTaskReportEx, 28);

/// Engine ids that the library treats in a way of their own. Any other id but 0 is a plain engine.
enum {
  VQSM_ENGINE_ID_TARGET_SCAN = 10002,  ///< Scans the files that the system engine asks about.
  VQSM_ENGINE_ID_CATALOG = 10010,      ///< The catalogue engine; also scans process memory.
  VQSM_ENGINE_ID_CELESTOR = 10020,     ///< Gets its options as a text with every scan.
  VQSM_ENGINE_ID_ONLINE = 10030,       ///< Has no DLL: turns a bad reputation into a detection.
  VQSM_ENGINE_ID_TOLVEX = 10040,       ///< Gets its options as JSON with every scan.
  VQSM_ENGINE_ID_SYSTEM = 50002,       ///< The system-scan engine.
  VQSM_ENGINE_ID_SANDBOX = 70001,
};

/// What an engine is for, which decides when it runs.
enum {
  VQSM_ENGINE_KIND_FILE = 1,            ///< Files and boot records.
  VQSM_ENGINE_KIND_ALTERNATE_FILE = 4,  ///< Files, in a task mode that no host task has.
  VQSM_ENGINE_KIND_SYSTEM = 5,
  VQSM_ENGINE_KIND_ROOTKIT = 6,
  VQSM_ENGINE_KIND_SANDBOX = 7,    ///< With `VQSM_SCAN_SANDBOX`.
  VQSM_ENGINE_KIND_HEURISTIC = 8,  ///< With the setting "EnableAdvancedHeuristic".
};

/// One engine to load. At most 31 are taken.
typedef struct EngineLoadRecord {
  uint32_t engineId;
  uint32_t kind;  ///< `VQSM_ENGINE_KIND_*`; only the low byte counts.
  uint32_t policyId;
  const char* name;        ///< At most 254 characters are kept.
  const wchar_t* dllPath;  ///< A full path of at most 259 characters.
  /// At most 259 characters. The first record's is also the base folder, which holds the product's
  /// other libraries and the database.
  const wchar_t* folder;
  const char* customSettings;  ///< For `ZNA_CustomSettings`, cut to 1023 characters; or null.
  uint32_t reserved[16];
} EngineLoadRecord;
VQSM_PIN_SIZE(EngineLoadRecord, 92);
VQSM_PIN_OFFSET(EngineLoadRecord, kind, 4);
VQSM_PIN_OFFSET(EngineLoadRecord, policyId, 8);
VQSM_PIN_OFFSET(EngineLoadRecord, name, 12);
VQSM_PIN_OFFSET(EngineLoadRecord, dllPath, 16);
VQSM_PIN_OFFSET(EngineLoadRecord, folder, 20);
VQSM_PIN_OFFSET(EngineLoadRecord, customSettings, 24);

enum { VQSM_TASK_ON_DEMAND = 1, VQSM_TASK_SYSTEM_SCAN = 32 };

/// `EngHostOnDemandTask::targetKind`. Other values scan nothing.
enum {
  VQSM_TARGET_FILE = 1,         ///< A path. The disk decides whether it is a file or a folder.
  VQSM_TARGET_FOLDER = 2,       ///< The same as `VQSM_TARGET_FILE`.
  VQSM_TARGET_BOOT_SECTOR = 3,  ///< Of the drive whose letter begins the target.
  VQSM_TARGET_MBR = 4,          ///< Chosen by the library; see `VQSM_SCAN_BOOT_RECORDS`.
};

/// `EngHostOnDemandTask::defaultAction`: what is done with a detected object.
enum {
  VQSM_ACTION_NONE = 0,
  VQSM_ACTION_CLEAN = 2,
  VQSM_ACTION_DELETE = 4,
  VQSM_ACTION_RENAME = 6,
  VQSM_ACTION_REPORT_ONLY = 8,
};

// `EngHostOnDemandTask::scanFlags`.
#define VQSM_SCAN_IMPERSONATE 0x1u      ///< Scan as the task's user; a host's task has none.
#define VQSM_SCAN_UTF8 0x2u             ///< The target is UTF-8, and reported names may stay UTF-8.
#define VQSM_SCAN_SINGLE_OBJECT 0x100u  ///< Set on the library's own one-object tasks; no effect.
/// The target is a system-wide detection of an earlier task: remove it instead of scanning.
#define VQSM_SCAN_REMOVE_FIRST 0x200u
#define VQSM_SCAN_PROGRESS_BY_SIZE 0x400u  ///< Add up the targets' size; no record tells it.
/// Also scan the target's boot sector and the master boot records. The targets "C:" and
/// "MBR (0x80)" then stand for that one record.
#define VQSM_SCAN_BOOT_RECORDS 0x1000u
#define VQSM_SCAN_REPORT_MEMBERS 0x2000u  ///< Send an event for each member of a container too.
/// A scan on behalf of another component: no exclusions, no named streams and no deletion.
#define VQSM_SCAN_DELEGATED 0x4000u
/// First scan the images of the running processes. The host hears nothing of that pass, not even
/// its detections.
#define VQSM_SCAN_RUNNING_PROGRAMS 0x10000u
#define VQSM_SCAN_FULL_SANDBOX 0x40000u     ///< Sandbox engines get "/sandbox /heur", not "/heur".
#define VQSM_SCAN_LOOKUP_ONLY 0x80000u      ///< Look a file (no folder) up; run no engine.
#define VQSM_SCAN_NO_FILES 0x100000u        ///< Scan no target; for a rootkit pass alone.
#define VQSM_SCAN_SYSTEM_ENGINES 0x200000u  ///< Show undetected files to the system engines too.
#define VQSM_SCAN_ROOTKITS 0x400000u        ///< First let the rootkit engine list hidden objects.
#define VQSM_SCAN_ACT_ON_HIDDEN 0x800000u   ///< The action applies to hidden objects too.
/// As `VQSM_SCAN_ACT_ON_HIDDEN`, and the rootkit engine is told the target.
#define VQSM_SCAN_ACT_ON_HIDDEN_TARGET 0x1000000u
#define VQSM_SCAN_SANDBOX 0x2000000u            ///< Run the sandbox engines.
#define VQSM_SCAN_COPY_BEFORE_CLEAN 0x4000000u  ///< Hold a copy of an object while it is cleaned.
#define VQSM_SCAN_QUARANTINE 0x8000000u  ///< Detections are meant for quarantine: no file action.
#define VQSM_SCAN_DELETE_ITEMS 0x10000000u      ///< Delete what a system engine finds in a file.
#define VQSM_SCAN_QUARANTINE_ITEMS 0x20000000u  ///< The same, but meant for quarantine.
#define VQSM_SCAN_SPYWARE 0x40000000u   ///< Turn engines' spyware messages into system-scan items.
#define VQSM_SCAN_RISKWARE 0x80000000u  ///< The same, and riskware is not left out.

/// Bit of `EngHostOnDemandTask::variant` that the library refuses.
enum { VQSM_VARIANT_UNSUPPORTED = 0x1 };

typedef struct EngHostOnDemandTask {
  uint32_t reserved0[7];
  uint32_t type;          ///< `VQSM_TASK_ON_DEMAND`.
  uint32_t mustBeOne[2];  ///< Both 1, or the task is refused.
  uint32_t reserved40;
  uint32_t scanFlags;       ///< `VQSM_SCAN_*`.
  uint32_t engineSelector;  ///< 0 for every engine, or the id of the only one to run.
  uint32_t targetKind;      ///< `VQSM_TARGET_*`.
  uint32_t defaultAction;   ///< `VQSM_ACTION_*`.
  uint32_t optionWord;      ///< Has no effect.
  uint32_t scanArchives;    ///< 1 opens containers.
  uint32_t scanAllFiles;    ///< 1 scans a folder's files whatever their extension.
  uint32_t reserved72[4];
  uint8_t variant;
  uint8_t reserved89[3];
  const char* extensionsToScan;  ///< Such as "EXE DL? ."; never null.
  /// Never null. Applies only under a scan policy, which a host cannot set.
  const char* extensionsToExclude;
  uint32_t targetsSize;  ///< In bytes, the terminator included.
  const char* targets;   ///< One path.
} EngHostOnDemandTask;
VQSM_PIN_SIZE(EngHostOnDemandTask, 108);
VQSM_PIN_OFFSET(EngHostOnDemandTask, type, 28);
VQSM_PIN_OFFSET(EngHostOnDemandTask, mustBeOne, 32);
VQSM_PIN_OFFSET(EngHostOnDemandTask, scanFlags, 44);
VQSM_PIN_OFFSET(EngHostOnDemandTask, engineSelector, 48);
VQSM_PIN_OFFSET(EngHostOnDemandTask, targetKind, 52);
VQSM_PIN_OFFSET(EngHostOnDemandTask, defaultAction, 56);
VQSM_PIN_OFFSET(EngHostOnDemandTask, optionWord, 60);
VQSM_PIN_OFFSET(EngHostOnDemandTask, scanArchives, 64);
VQSM_PIN_OFFSET(EngHostOnDemandTask, scanAllFiles, 68);
VQSM_PIN_OFFSET(EngHostOnDemandTask, variant, 88);
VQSM_PIN_OFFSET(EngHostOnDemandTask, extensionsToScan, 92);
VQSM_PIN_OFFSET(EngHostOnDemandTask, extensionsToExclude, 96);
VQSM_PIN_OFFSET(EngHostOnDemandTask, targetsSize, 100);
VQSM_PIN_OFFSET(EngHostOnDemandTask, targets, 104);

/// `EngHostSystemScanTask::action`; any other value only reports.
enum { VQSM_SYSTEM_ACTION_REMOVE = 1 };

/// `EngHostSystemScanParams::taskFlags`.
enum { VQSM_SYSTEM_TASK_QUARANTINE = 0x2 };

/// `EngHostSystemScanParams::targetFlags`. With the removing action, any bit makes a targeted scan.
enum {
  VQSM_SYSTEM_TARGET_FILE_ONLY = 0x2,          ///< No scan of the system, only of the target file.
  VQSM_SYSTEM_TARGET_SECOND_GENERATION = 0x4,  ///< A removal by second-generation engines.
  VQSM_SYSTEM_TARGET_EXTENDED = 0x8,           ///< The same, in their extended mode.
};

/// `EngHostSystemScanTask::extraEngineFlags`; the other bits are the engine's.
enum {
  /// Either bit lets engines of both generations run a scan that is not targeted.
  VQSM_SYSTEM_ENGINE_BOTH_GENERATIONS = 0x5000000,
  VQSM_SYSTEM_ENGINE_CLEAN = 0x8000000,  ///< The only bit that also reaches a targeted scan.
};

typedef struct EngHostSystemScanParams {
  uint32_t taskFlags;
  uint32_t targetFlags;
  uint32_t reserved8;
  uint32_t engineFlags;  ///< For the engine, in a targeted scan.
  uint32_t targetValue;  ///< Likewise.
  uint32_t reserved20[17];
  char targetText[64];  ///< Likewise.
  uint32_t reserved152[9];
  char targetPath[1040];
} EngHostSystemScanParams;
VQSM_PIN_SIZE(EngHostSystemScanParams, 1228);

typedef struct EngHostSystemScanTask {
  uint32_t reserved0[7];
  uint32_t type;  ///< `VQSM_TASK_SYSTEM_SCAN`.
  uint32_t reserved32[2];
  uint32_t extraEngineFlags;
  uint32_t reserved44[2];
  void* userToken;  ///< The user to scan as, or null. It stays the host's.
  uint32_t action;
  EngHostSystemScanParams params;
  uint32_t engineValue;  ///< Handed to the engine as it is.
} EngHostSystemScanTask;
VQSM_PIN_SIZE(EngHostSystemScanTask, 1292);
VQSM_PIN_OFFSET(EngHostSystemScanTask, type, 28);
VQSM_PIN_OFFSET(EngHostSystemScanTask, extraEngineFlags, 40);
VQSM_PIN_OFFSET(EngHostSystemScanTask, userToken, 52);
VQSM_PIN_OFFSET(EngHostSystemScanTask, action, 56);
VQSM_PIN_OFFSET(EngHostSystemScanTask, params.taskFlags, 60);
VQSM_PIN_OFFSET(EngHostSystemScanTask, params.targetFlags, 64);
VQSM_PIN_OFFSET(EngHostSystemScanTask, params.engineFlags, 72);
VQSM_PIN_OFFSET(EngHostSystemScanTask, params.targetValue, 76);
VQSM_PIN_OFFSET(EngHostSystemScanTask, params.targetText, 148);
VQSM_PIN_OFFSET(EngHostSystemScanTask, params.targetPath, 248);
VQSM_PIN_OFFSET(EngHostSystemScanTask, engineValue, 1288);

/// A task. Only the bytes of the member that `header.type` names are read.
typedef union EngHostTaskRecord {
  EngHostSystemScanTask systemScan;
  EngHostOnDemandTask onDemand;
  struct {
    uint32_t reserved0[7];
    uint32_t type;  ///< `VQSM_TASK_*`.
  } header;
} EngHostTaskRecord;
VQSM_PIN_OFFSET(EngHostTaskRecord, header.type, 28);

/// The name for `EngHostSetNumericSetting` that installs or removes the minifilter driver, as the
/// settings "EnableStandalonePortwarden" and "UnistallStandalonePortwarden" say.
#define VQSM_SETTING_UPDATE_MINIFILTER "EngHostUpdatePortwardenSettings"

#ifdef __cplusplus
extern "C" {
#endif

/// Works once each time the library is loaded.
int VQSM_STDCALL EngHostInitialize(const EngHostCallbackTable* table, uint32_t reserved);
/// The same for a table that has `OnTaskReportEx`.
int VQSM_STDCALL EngHostInitialize2(const EngHostCallbackTable* table, uint32_t reserved);
/// 1 when every record was handled, even if its engine then failed to load.
int VQSM_STDCALL EngHostLoadEngines(const EngineLoadRecord* records, uint32_t count,
                                    uint32_t reserved);
/// 0 for an unknown name; names are case-sensitive.
int VQSM_STDCALL EngHostSetNumericSetting(const char* name, uint32_t value, uint32_t reserved);
/// Runs the task to its end on the calling thread. 0, without any callback, when it is refused.
int VQSM_STDCALL EngHostScanTask(const EngHostTaskRecord* task, void* context, uint32_t reserved);
/// 1 also for an id that is not running.
int VQSM_STDCALL EngHostCancelTask(uint32_t taskId, uint32_t reserved);
int VQSM_STDCALL EngHostUninitialize(uint32_t reserved);

#ifdef __cplusplus
}
#endif
