/// What the system-scan engine exports beside the functions of engine.h. It finds system-wide
/// infections, removes and restores them, and advises on what is done to files.
///
/// Records begin with their size; of an event, no field beyond that size is read. The engine calls
/// back from inside the call that gave it the context, and hands the context back unchanged.
#pragma once

#include "vqsm/abi.h"
#include "vqsm/host_reports.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Events ------------------------------------------------------------------------------------

/// Accompanies a scan, a removal or a restore.
typedef struct ZnaseContext {
  uint32_t size;
  uint32_t scanning;  ///< 1 for a scan or a removal, 0 for a restore.
  void* plugin;       ///< The host's own.
  void* task;         ///< Likewise.
} ZnaseContext;
VQSM_PIN_SIZE(ZnaseContext, 16);

/// `ZnaseEventHeader::code`. Any other code does nothing and is answered with 1.
enum {
  /// A `ZnaseItem`. A host that wants it removed calls `ZNASE_CleanSystem` before it answers.
  VQSM_SE_EVENT_ITEM = 1,
  VQSM_SE_EVENT_ITEM_ACTION = 3,  ///< A `ZnaseItem` of which `actionCode` is read.
  VQSM_SE_EVENT_PROGRESS = 4,     ///< A `ZnaseProgress`. The answer 1 tells the engine to stop.
  VQSM_SE_EVENT_MESSAGE = 5,      ///< Answered with 1 when the task has taken it.
  VQSM_SE_EVENT_COOKIE = 100,     ///< The host gives this code to an item of the type "cookie".
};

typedef struct ZnaseEventHeader {
  uint32_t size;
  uint32_t code;
} ZnaseEventHeader;

/// Beside `VQSM_ITEM_*` in an item's flags: the host adds it to what the scan of one file finds.
enum { VQSM_ITEM_SINGLE_ENTRY = 0x20000 };

/// `ZnaseItem::actionCode`: the removal completes at the next restart.
enum { VQSM_SE_ACTION_REBOOT_NEEDED = 60002 };

typedef struct ZnaseItem {
  ZnaseEventHeader header;
  uint32_t flags;       ///< `VQSM_ITEM_*`.
  uint32_t value;       ///< Comes back as `targetValue` in a targeted scan.
  uint32_t identifier;  ///< Comes back in `ZnaseCleanParams`.
  char type[32];
  char name[32];
  char family[64];
  uint32_t tac;
  char engineText[32];
  uint32_t quarantineDataSize;  ///< With `VQSM_ITEM_HAS_QUARANTINE_DATA`: the room that is needed.
  uint32_t descriptionSize;     ///< Likewise.
  uint32_t actionCode;
  const char* objectName;  ///< May be null.
  uint32_t extraValue;     ///< Reaches the host's `EngHostReportReply`.
} ZnaseItem;
VQSM_PIN_SIZE(ZnaseItem, 204);
VQSM_PIN_OFFSET(ZnaseItem, flags, 8);
VQSM_PIN_OFFSET(ZnaseItem, value, 12);
VQSM_PIN_OFFSET(ZnaseItem, identifier, 16);
VQSM_PIN_OFFSET(ZnaseItem, type, 20);
VQSM_PIN_OFFSET(ZnaseItem, name, 52);
VQSM_PIN_OFFSET(ZnaseItem, family, 84);
VQSM_PIN_OFFSET(ZnaseItem, tac, 148);
VQSM_PIN_OFFSET(ZnaseItem, engineText, 152);
VQSM_PIN_OFFSET(ZnaseItem, quarantineDataSize, 184);
VQSM_PIN_OFFSET(ZnaseItem, descriptionSize, 188);
VQSM_PIN_OFFSET(ZnaseItem, actionCode, 192);
VQSM_PIN_OFFSET(ZnaseItem, objectName, 196);

typedef struct ZnaseProgress {
  ZnaseEventHeader header;
  uint32_t flags;  ///< `VQSM_ITEM_UTF8_NAME`.
  uint32_t reserved12[46];
  const char* objectName;       ///< May be null.
  SystemScanCounters counters;  ///< Read only when all of them are there.
} ZnaseProgress;
VQSM_PIN_SIZE(ZnaseProgress, 304);
VQSM_PIN_OFFSET(ZnaseProgress, flags, 8);
VQSM_PIN_OFFSET(ZnaseProgress, objectName, 196);
VQSM_PIN_OFFSET(ZnaseProgress, counters, 200);

typedef uint32_t(VQSM_CDECL* ZnaseEventCallback)(ZnaseEventHeader* event,
                                                 const ZnaseContext* context);

// ---- ZNASE_Initialize --------------------------------------------------------------------------

enum { VQSM_SE_HELPER_COUNT = 19 };

/// Stores 1, unless `value` is null, and answers 0.
typedef uint32_t(VQSM_CDECL* ZuveHelperStub)(uint32_t* value);

typedef struct ZuveHostHelpers {
  uint32_t count;
  /// Deletes a file that the engine opened through the host services; 0 for any other handle.
  uint32_t(VQSM_CDECL* deleteObject)(uint32_t file);
  /// Stores 0 and answers 1.
  uint32_t(VQSM_CDECL* getZero)(uint32_t a, uint32_t b, uint32_t c, uint32_t* value);
  /// Answers 1.
  uint32_t(VQSM_CDECL* succeed)(void);
  ZuveHelperStub stubs4[2];
  /// As a `ZuveHelperStub`.
  uint64_t(VQSM_CDECL* stub6)(uint32_t* value);
  ZuveHelperStub stubs7[13];
} ZuveHostHelpers;
VQSM_PIN_SIZE(ZuveHostHelpers, 4 + 4 * VQSM_SE_HELPER_COUNT);
VQSM_PIN_OFFSET(ZuveHostHelpers, stub6, 4 * 6);

typedef struct ZnaseInitParams {
  uint32_t size;
  ZnaseEventCallback callback;
  const ZuveHostHelpers* helpers;
} ZnaseInitParams;
VQSM_PIN_SIZE(ZnaseInitParams, 12);

// ---- Scanning, removing and restoring ----------------------------------------------------------

/// Engine flags. The low 24 bits choose the parts of the system that are looked at.
enum {
  VQSM_SE_FLAGS_EVERY_AREA = 0xFFFFFF,
  VQSM_SE_FLAG_EXTENDED = 0x1000000,
  VQSM_SE_FLAG_RISKWARE = 0x2000000,
  VQSM_SE_FLAG_SYSTEM_MALWARE = 0x4000000,
  VQSM_SE_FLAG_CLEAN = 0x8000000,  ///< Disinfect files rather than delete them.
  VQSM_SE_FLAG_UTF8_NAMES = 0x40000000,
};

/// The size word of `ZnaseScanSystemParams` for a first-generation engine.
enum { VQSM_SE_SCAN_SYSTEM_SIZE_OLD = 88 };

typedef struct ZnaseScanSystemParams {
  uint32_t size;
  const ZnaseContext* context;
  uint32_t action;  ///< `VQSM_SYSTEM_ACTION_REMOVE`, or any other value to report only.
  uint32_t engineFlags;
  const void* hostArea;  ///< 252 zero bytes, or null.
  // These three name the infection that a targeted scan is to remove.
  uint32_t targetValue;
  char targetText[64];
  const char* targetPath;
  uint32_t engineValue;  ///< The host's, unchanged.
  uint32_t reserved96[7];
} ZnaseScanSystemParams;
VQSM_PIN_SIZE(ZnaseScanSystemParams, 124);
VQSM_PIN_OFFSET(ZnaseScanSystemParams, action, 8);
VQSM_PIN_OFFSET(ZnaseScanSystemParams, hostArea, 16);
VQSM_PIN_OFFSET(ZnaseScanSystemParams, targetText, 24);
VQSM_PIN_OFFSET(ZnaseScanSystemParams, targetPath, VQSM_SE_SCAN_SYSTEM_SIZE_OLD);
VQSM_PIN_OFFSET(ZnaseScanSystemParams, engineValue, 92);

typedef struct ZnaseScanFileParams {
  uint32_t size;
  const ZnaseContext* context;
  uint32_t action;
  uint32_t engineFlags;
  uint32_t scanFlags;  ///< The task's `VQSM_SCAN_*`.
  uint32_t reserved20[2];
  const char* path;  ///< Null in a system scan that only reports.
  uint32_t reserved32;
  uint32_t targetValue;
  uint32_t reserved40[16];
} ZnaseScanFileParams;
VQSM_PIN_SIZE(ZnaseScanFileParams, 104);
VQSM_PIN_OFFSET(ZnaseScanFileParams, action, 8);
VQSM_PIN_OFFSET(ZnaseScanFileParams, scanFlags, 16);
VQSM_PIN_OFFSET(ZnaseScanFileParams, path, 28);
VQSM_PIN_OFFSET(ZnaseScanFileParams, targetValue, 36);

/// The size word of `ZnaseCleanParams` for an engine without `ZNASE_FreeBuffer`.
enum { VQSM_SE_CLEAN_SIZE_OLD = 28 };

/// An engine with `ZNASE_FreeBuffer` allocates the two buffers. Any other is lent them, or null,
/// with their capacities. Either leaves the sizes of what it wrote.
typedef struct ZnaseCleanParams {
  uint32_t size;
  const ZnaseContext* context;
  uint32_t identifier;
  void* quarantineData;  ///< Begins with a `QuarantineBlobHeader`.
  uint32_t quarantineDataSize;
  char* description;
  uint32_t descriptionSize;
  uint32_t wantsQuarantineData;
  uint32_t removalFlags;  ///< From the engine.
  uint32_t reserved36[7];
} ZnaseCleanParams;
VQSM_PIN_SIZE(ZnaseCleanParams, 64);
VQSM_PIN_OFFSET(ZnaseCleanParams, quarantineData, 12);
VQSM_PIN_OFFSET(ZnaseCleanParams, description, 20);
VQSM_PIN_OFFSET(ZnaseCleanParams, wantsQuarantineData, VQSM_SE_CLEAN_SIZE_OLD);
VQSM_PIN_OFFSET(ZnaseCleanParams, removalFlags, 32);

typedef struct ZnaseRestoreParams {
  uint32_t size;
  const ZnaseContext* context;
  void* quarantineData;
  uint32_t quarantineDataSize;
} ZnaseRestoreParams;
VQSM_PIN_SIZE(ZnaseRestoreParams, 16);

// ---- The engine's own requests for a scan ------------------------------------------------------

/// The first argument of a `KmtResultCallback`.
enum {
  VQSM_KMT_RESULT_MESSAGE = 1,              ///< Without `VQSM_KMT_REQUEST_EVERY_ENGINE`.
  VQSM_KMT_RESULT_DETECTION = 1000,         ///< A detection's code, flags and text.
  VQSM_KMT_RESULT_DETAILED_MESSAGE = 2000,  ///< With that flag, when nothing was detected.
  VQSM_KMT_RESULT_ASK_PROCESS = 3000,       ///< `value` is a process id; 0 leaves the process out.
  VQSM_KMT_RESULT_REPUTATION = 4000,        ///< `text` is wide JSON; `code` the name's length.
  VQSM_KMT_RESULT_SCAN_STATE = 5000,        ///< `code` is a `VQSM_KMT_STATE_*`.
};

enum { VQSM_KMT_STATE_INCOMPLETE = 0, VQSM_KMT_STATE_LOOKED_UP = 1, VQSM_KMT_STATE_DECIDED = 2 };

typedef uint32_t(VQSM_CDECL* KmtResultCallback)(uint32_t event, uint32_t code, uint32_t value,
                                                const char* text, void* context);

/// In a request's flags; without it only `VQSM_ENGINE_ID_TARGET_SCAN` scans.
enum { VQSM_KMT_REQUEST_EVERY_ENGINE = 0x4000000 };

/// `KmtRequestContext::flags`.
enum {
  VQSM_KMT_CONTEXT_CLEAN = 0x1,
  VQSM_KMT_CONTEXT_ARCHIVES = 0x2,
  VQSM_KMT_CONTEXT_NO_PRE_CHECK = 0x4,  ///< The reputation may not settle the file beforehand.
  VQSM_KMT_CONTEXT_LOOKUP_ONLY = 0x8,   ///< No engine runs, and the scan's states are told.
};

/// The part of a request's context that the host reads.
typedef struct KmtRequestContext {
  uint32_t size;
  uint32_t flags;
} KmtRequestContext;
VQSM_PIN_OFFSET(KmtRequestContext, flags, 4);

// Both scan on the calling thread, and return when every result has been told.
typedef void VQSM_CDECL KmtScanTargetFn(const wchar_t* path, uint32_t requestFlags,
                                        const KmtRequestContext* requestContext, uint32_t reserved,
                                        KmtResultCallback callback, void* context);
typedef void VQSM_CDECL KmtScanMemoryFn(uint32_t requestFlags, uint32_t reserved1,
                                        uint32_t reserved2, KmtResultCallback callback,
                                        void* context);

// ---- KMT_Initialize ----------------------------------------------------------------------------

typedef struct KmtHostCallbacks {
  uint32_t count;
  KmtScanTargetFn* scanTarget;
  KmtScanMemoryFn* scanMemory;  ///< There with `VQSM_KMT_INIT_MEMORY_SCAN`.
} KmtHostCallbacks;
VQSM_PIN_SIZE(KmtHostCallbacks, 12);

/// The flags from 0x20 to 0x1000 are the engine's; the setting "AdvFeatureControl" selects them.
enum {
  VQSM_KMT_INIT_STANDALONE = 0x1,
  VQSM_KMT_INIT_NO_REGISTRY = 0xC,
  VQSM_KMT_INIT_MEMORY_SCAN = 0x10,
};

/// Answers 1 for a notification that the host has acted on, else 0.
typedef uint32_t VQSM_CDECL KmtNotificationFn(uint32_t code, void* record, uint32_t size);

typedef struct KmtHostHooks {
  uint32_t size;
  void(VQSM_CDECL* ignore)(void);  ///< Does nothing, whatever it is given.
  uint32_t reserved[16];
} KmtHostHooks;
VQSM_PIN_SIZE(KmtHostHooks, 72);

typedef struct KmtInitParams {
  uint32_t size;
  void* registryRoot;  ///< An `HKEY`; invalid with `VQSM_KMT_INIT_NO_REGISTRY`.
  const wchar_t* antiVirusKeyPath;
  const wchar_t* baseFolder;
  const KmtHostHooks* hooks;
  KmtNotificationFn* notify;
  uint32_t reserved[6];
} KmtInitParams;
VQSM_PIN_SIZE(KmtInitParams, 48);

// ---- Questions about another engine's detection ------------------------------------------------

/// Flags of `KMT_TranslateZnaInfToZnaSE` and `KMT_IsSystemWideInfection`.
enum {
  VQSM_KMT_QUERY_MEMBER = 0x1,  ///< The object lies in a container.
  VQSM_KMT_QUERY_ON_DEMAND = 0x2,
  VQSM_KMT_QUERY_LOCAL_DRIVE = 0x8,
  VQSM_KMT_QUERY_DETECTION = 0x10,  ///< The text is a detection's, not a message's.
  VQSM_KMT_QUERY_ORIGIN_2 = 0x40,
  VQSM_KMT_QUERY_RUNNING_PROGRAM = 0x80,
  VQSM_KMT_QUERY_UTF8_NAME = 0x100,
};

/// The answer of `KMT_IsSystemWideInfection` that means yes.
enum { VQSM_KMT_SYSTEM_WIDE = 2 };

/// In `KmtSystemWideResult::flags`.
enum { VQSM_KMT_SYSTEM_WIDE_HAS_NAME = 0x1 };

typedef struct KmtSystemWideResult {
  uint32_t size;
  uint32_t flags;
  uint32_t reserved8[38];
  char name[112];
} KmtSystemWideResult;
VQSM_PIN_SIZE(KmtSystemWideResult, 272);
VQSM_PIN_OFFSET(KmtSystemWideResult, name, 160);

// ---- The consistency scan ----------------------------------------------------------------------

/// The first argument of a `KmtConsistencyCallback`, and what its `data` is.
enum {
  VQSM_KMT_CONSISTENCY_ITEM = 1,         ///< `KmtConsistencyItem`.
  VQSM_KMT_CONSISTENCY_PROGRESS = 2,     ///< `ZnaseProgress` up to the name. The answer 1 stops.
  VQSM_KMT_CONSISTENCY_LONG_EVENT = 3,   ///< `KmtConsistencyTexts` with nine texts.
  VQSM_KMT_CONSISTENCY_SHORT_EVENT = 4,  ///< `KmtConsistencyTexts` that may end after four.
  VQSM_KMT_CONSISTENCY_VALUES = 5,       ///< `KmtConsistencyValues`.
};

/// Any text may be null.
typedef struct KmtConsistencyItem {
  uint32_t reserved;
  uint32_t firstValue;
  const wchar_t* texts[8];
  const wchar_t* textLists[3];  ///< Terminated texts, up to an empty one.
  const wchar_t* lastText;
  uint32_t lastValue;
} KmtConsistencyItem;
VQSM_PIN_SIZE(KmtConsistencyItem, 60);
VQSM_PIN_OFFSET(KmtConsistencyItem, textLists, 40);
VQSM_PIN_OFFSET(KmtConsistencyItem, lastText, 52);

typedef struct KmtConsistencyTexts {
  uint32_t reserved;
  uint32_t firstValue;
  uint32_t secondValue;
  const char* texts[9];  ///< Any may be null.
} KmtConsistencyTexts;
VQSM_PIN_SIZE(KmtConsistencyTexts, 48);
VQSM_PIN_OFFSET(KmtConsistencyTexts, texts, 12);

typedef struct KmtConsistencyValues {
  uint32_t firstValue;
  uint32_t values[128];
} KmtConsistencyValues;
VQSM_PIN_SIZE(KmtConsistencyValues, 516);

typedef struct KmtConsistencyContext {
  uint32_t size;
  void* plugin;  ///< The host's own.
  void* task;    ///< Likewise.
} KmtConsistencyContext;
VQSM_PIN_SIZE(KmtConsistencyContext, 12);

typedef uint32_t(VQSM_CDECL* KmtConsistencyCallback)(uint32_t code, uint32_t a, uint32_t b,
                                                     const void* data,
                                                     const KmtConsistencyContext* context);

/// The kind of consistency scan that comes with a `KmtConsistencyTarget`.
enum { VQSM_KMT_CONSISTENCY_TARGETED = 2 };

typedef struct KmtConsistencyTarget {
  uint32_t size;
  uint32_t value;
  const char* shortText;
  const char* longText;
  uint32_t reserved[16];
} KmtConsistencyTarget;
VQSM_PIN_SIZE(KmtConsistencyTarget, 80);

// ---- The dynamic methods -----------------------------------------------------------------------

/// With their input and output.
enum {
  /// `KmtVetoInput`, `KmtWordOutput`: any value but 0 forbids deleting or renaming the file.
  VQSM_KMT_METHOD_VETO = 1,
  VQSM_KMT_METHOD_ADVISE = 2,  ///< `KmtAdviseInput`, `KmtWordOutput` with a `VQSM_KMT_ADVICE_*`.
  /// `KmtPathInput`, `KmtCopyOutput`: makes a readable copy of a locked file.
  VQSM_KMT_METHOD_COPY_FILE = 4,
  VQSM_KMT_METHOD_RELEASE_COPY = 5,  ///< `KmtPathInput`, null.
  /// `KmtFolderListInput`, `KmtFolderListOutput`: the images of the running programs.
  VQSM_KMT_METHOD_FOLDER_LIST = 6,
  VQSM_KMT_METHOD_END_PROCESS = 7,  ///< `KmtProcessInput`, `KmtWordOutput`, which is not read.
  /// `KmtOutcomeInput`, `KmtWordOutput`, whose value comes in as 1 and is cleared to acknowledge.
  VQSM_KMT_METHOD_OUTCOME = 8,
  VQSM_KMT_METHOD_VERSION = 9,  ///< Null, `KmtVersionOutput`.
};

/// Whether a secondary action may follow a failed cleaning.
enum { VQSM_KMT_ADVICE_ALLOW = 1, VQSM_KMT_ADVICE_VETO = 2 };

/// `KmtOutcomeInput::flags`.
enum {
  VQSM_KMT_OUTCOME_FAILED = 0x1,
  VQSM_KMT_OUTCOME_DONE = 0x2,
  VQSM_KMT_OUTCOME_REBOOT_NEEDED = 0x4,
  VQSM_KMT_OUTCOME_QUARANTINE = 0x8,
  VQSM_KMT_OUTCOME_RUNNING_PROGRAM = 0x20,
  VQSM_KMT_OUTCOME_UTF8_NAMES = 0x40,
};

typedef struct KmtWordOutput {
  uint32_t size;
  uint32_t value;
  uint32_t reserved[16];
} KmtWordOutput;
VQSM_PIN_SIZE(KmtWordOutput, 72);

typedef struct KmtVetoInput {
  uint32_t size;
  const char* path;
  uint32_t reserved8;
  uint32_t utf8Path;
  uint32_t reserved16[14];
} KmtVetoInput;
VQSM_PIN_SIZE(KmtVetoInput, 72);
VQSM_PIN_OFFSET(KmtVetoInput, utf8Path, 12);

typedef struct KmtAdviseInput {
  uint32_t size;
  const char* path;
  const char* detection;
  uint32_t detectionFlags;
  uint32_t option;
  uint32_t reserved[15];
} KmtAdviseInput;
VQSM_PIN_SIZE(KmtAdviseInput, 80);

typedef struct KmtPathInput {
  uint32_t size;
  const wchar_t* path;
  uint32_t reserved[16];
} KmtPathInput;
VQSM_PIN_SIZE(KmtPathInput, 72);

typedef struct KmtCopyOutput {
  uint32_t size;
  uint32_t status;  ///< 0 for success.
  wchar_t path[544];
} KmtCopyOutput;
VQSM_PIN_SIZE(KmtCopyOutput, 1096);

enum { VQSM_KMT_FOLDER_LIST_BYTES = 0xFA050 };

typedef struct KmtFolderListInput {
  uint32_t size;
  uint32_t reserved4;
  uint32_t outputBytes;  ///< `VQSM_KMT_FOLDER_LIST_BYTES`.
  uint32_t reserved12[16];
} KmtFolderListInput;
VQSM_PIN_SIZE(KmtFolderListInput, 76);

/// The start of the output.
typedef struct KmtFolderListOutput {
  uint32_t size;
  uint32_t status;  ///< 0 for success.
  uint32_t reserved8[16];
  uint32_t recordCount;
  uint32_t firstRecord;  ///< The `KmtFolderRecord`s begin at this word.
} KmtFolderListOutput;
VQSM_PIN_SIZE(KmtFolderListOutput, 80);
VQSM_PIN_OFFSET(KmtFolderListOutput, recordCount, 72);

/// Followed by the path in UTF-16.
typedef struct KmtFolderRecord {
  uint32_t size;  ///< The distance to the next record.
  uint32_t reserved[4];
  uint32_t processIds[64];
  uint32_t processCount;
  uint32_t pathLength;  ///< In UTF-16 units.
} KmtFolderRecord;
VQSM_PIN_SIZE(KmtFolderRecord, 284);
VQSM_PIN_OFFSET(KmtFolderRecord, processIds, 20);
VQSM_PIN_OFFSET(KmtFolderRecord, processCount, 276);

typedef struct KmtProcessInput {
  uint32_t size;
  const wchar_t* path;
  uint32_t processId;
  uint32_t reserved[16];
} KmtProcessInput;
VQSM_PIN_SIZE(KmtProcessInput, 76);

typedef struct KmtOutcomeInput {
  uint32_t size;
  const char* path;
  const char* shortName;
  uint32_t action;  ///< `VQSM_ACTION_*`.
  uint32_t flags;
  uint32_t reserved[16];
} KmtOutcomeInput;
VQSM_PIN_SIZE(KmtOutcomeInput, 84);

typedef struct KmtVersionOutput {
  uint32_t size;
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t reserved[16];
} KmtVersionOutput;
VQSM_PIN_SIZE(KmtVersionOutput, 80);

// ---- The exports -------------------------------------------------------------------------------
// Each answers non-zero for success unless it says otherwise. An engine loads with only
// KMT_Initialize and KMT_TranslateZnaInfToZnaSE, but does not start without ZNASE_Initialize.

/// Follows `ZNA_Initialize`. What the block points to stays valid while the engine is loaded.
typedef uint32_t VQSM_CDECL ZNASE_Initialize_t(const ZnaseInitParams* params);
typedef uint32_t VQSM_CDECL ZNASE_ScanSystem_t(const ZnaseScanSystemParams* params);
typedef uint32_t VQSM_CDECL ZNASE_ScanFile_t(const ZnaseScanFileParams* params);
typedef uint32_t VQSM_CDECL ZNASE_CleanSystem_t(ZnaseCleanParams* params);
typedef uint32_t VQSM_CDECL ZNASE_RestoreObject_t(const ZnaseRestoreParams* params);
typedef void VQSM_CDECL ZNASE_FreeBuffer_t(void* buffer);

/// Follows `ZNASE_Initialize`. `flags`: `VQSM_KMT_INIT_*`.
typedef uint32_t VQSM_CDECL KMT_Initialize_t(const KmtHostCallbacks* callbacks, uint32_t flags,
                                             const KmtInitParams* params);
/// Describes as an item what the engine `engineId` said about a file. `flags`: `VQSM_KMT_QUERY_*`.
typedef uint32_t VQSM_CDECL KMT_TranslateZnaInfToZnaSE_t(const char* path, const char* text,
                                                         uint32_t flags, uint32_t reserved1,
                                                         uint32_t engineId, uint32_t reserved2,
                                                         ZnaseItem* item);
/// An engine without it is shown no single files. Its answer is not read.
typedef uint32_t VQSM_CDECL KMT_ConsistencyScanRequest_t(uint32_t kind, uint32_t flags,
                                                         KmtConsistencyCallback callback,
                                                         const KmtConsistencyTarget* target,
                                                         uint32_t reserved,
                                                         const KmtConsistencyContext* context);
typedef uint32_t VQSM_CDECL KMT_IsSystemWideInfection_t(const char* path, const char* text,
                                                        uint32_t flags, uint32_t reserved,
                                                        KmtSystemWideResult* result);
/// Answers 0 for success.
typedef uint32_t VQSM_CDECL KMT_ExecuteDynamicMethod_t(uint32_t method, const void* input,
                                                       void* output);

#ifdef __cplusplus
}
#endif
