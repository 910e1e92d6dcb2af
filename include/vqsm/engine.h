/// What a scanning engine is built against: its exports, the services that the scanner manager
/// lends it and the callback through which it reports. Engines are called from several threads at
/// once; they use the services and the callback from inside such a call. The handles and the
/// context id of one call are refused in a call on another thread, and a member ends with its
/// container.
#pragma once

#include "vqsm/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- The callback ------------------------------------------------------------------------------

/// The callback's first argument. Every other code does nothing and answers 1.
enum {
  /// A detection in the object. `a`: 0 while the object is infected, any other value once it has
  /// been cleaned; `b`: `VQSM_MESSAGE_*`; `text`: the detection's name between two bytes 0x01.
  /// Answers 0 without a context.
  VQSM_CALLBACK_MESSAGE = 1,
  /// `a`: `VQSM_STATUS_*`. Any status but the three harmless ones leaves the object's scan
  /// incomplete. Answers 0 for an unknown context id.
  VQSM_CALLBACK_STATUS = 3,
  /// Answers 1 when the engine is to stop: the object's time is up, or the id names no scan.
  VQSM_CALLBACK_TIME_CHECK = 4,
  /// During `ZNA_ValidateDatabases`: one database, named by `text`, with the values `a` and `b`.
  VQSM_CALLBACK_DATABASE_ENTRY = 5,
  /// Hands `a`, `b` and `text` to the task.
  VQSM_CALLBACK_TASK_REQUEST = 6,
  /// Ends the process when `text` begins like "/KillScanThread:id=0x1,data=0x0".
  VQSM_CALLBACK_KILL = 8,
  /// Takes back the object's detection before any action is taken.
  VQSM_CALLBACK_WITHDRAW_DETECTION = 9,
  /// Hands `b` and `text` to the wrapper of the engine whose id is `a`.
  VQSM_CALLBACK_PEER_MESSAGE = 10,
};

/// Flags of `VQSM_CALLBACK_MESSAGE`.
enum {
  VQSM_MESSAGE_SIDE_ITEM = 0x1,  ///< Suspicious, not known to be infected.
  VQSM_MESSAGE_SPYWARE = 0x8,    ///< For the system-scan engine to translate.
  VQSM_MESSAGE_ONLINE = 0x100,   ///< Set by the online reputation engine.
};

enum {
  VQSM_STATUS_HARMLESS_15 = 15,
  VQSM_STATUS_HARMLESS_17 = 17,
  VQSM_STATUS_ABORTED = 18,  ///< Also marks the task as having had an engine error.
  VQSM_STATUS_HARMLESS_19 = 19,
  VQSM_STATUS_ENGINE_CODE = 20,  ///< `b` is a code for the engine's wrapper.
};

/// The code of `VQSM_STATUS_ENGINE_CODE` by which an engine says that it is blocked.
enum { VQSM_ENGINE_CODE_BLOCKED = 403 };

/// Context ids up to this one mean that there is no context.
enum { VQSM_LAST_RESERVED_CONTEXT_ID = 3 };

/// Only the low 16 bits of `a` count. `contextId` is the one that the running call was given.
typedef uint32_t(VQSM_STDCALL* ZnaHostCallback)(uint16_t code, uint32_t a, uint32_t b,
                                                const char* text, uint32_t contextId);

// ---- The host services -------------------------------------------------------------------------

#define VQSM_NO_FILE 0xFFFFFFFFu              ///< A failed `openFile`.
#define VQSM_NO_SIZE 0xFFFFFFFFu              ///< A failed or too large 32-bit size or position.
#define VQSM_NO_SIZE64 0xFFFFFFFFFFFFFFFFull  ///< A failed 64-bit size or position.

enum {
  VQSM_OPEN_READ = 0,
  VQSM_OPEN_WRITE = 1,
  VQSM_OPEN_READ_WRITE = 2,
  VQSM_OPEN_CREATE = 3,  ///< Creates the file, for reading and writing.
};

enum { VQSM_SEEK_BEGIN = 0, VQSM_SEEK_CURRENT = 1, VQSM_SEEK_END = 2 };

/// Answers of `getLastError`: what the file-access library's last error comes to.
enum {
  VQSM_HOST_ERROR_NONE = 1000,
  VQSM_HOST_ERROR_OTHER = 1001,  ///< Also the answer of `notSupported`.
  VQSM_HOST_ERROR_OUT_OF_MEMORY = 1002,
  VQSM_HOST_ERROR_NOT_FOUND = 1003,
  VQSM_HOST_ERROR_ACCESS_DENIED = 1004,
  VQSM_HOST_ERROR_SHARING_VIOLATION = 1005,
  VQSM_HOST_ERROR_READ_OR_WRITE = 1006,
  VQSM_HOST_ERROR_DISK_FULL = 1007,
  VQSM_HOST_ERROR_UNSUPPORTED_FORMAT = 1008,
  VQSM_HOST_ERROR_DAMAGED = 1009,
  VQSM_HOST_ERROR_ENCRYPTED = 1010,
};

enum {
  VQSM_BOOT_TARGET_MBR = 1,     ///< The drive is a BIOS drive number.
  VQSM_BOOT_TARGET_VOLUME = 2,  ///< The drive is a volume index: 0 for A: to 25 for Z:.
};

enum { VQSM_VOLUME_COUNT = 26, VQSM_FIRST_BIOS_DRIVE = 0x80, VQSM_SECTOR_SIZE = 512 };

/// The system's `DISK_GEOMETRY`.
typedef struct ZnaDriveGeometry {
  int64_t cylinders;
  uint32_t mediaType;
  uint32_t tracksPerCylinder;
  uint32_t sectorsPerTrack;
  uint32_t bytesPerSector;
} ZnaDriveGeometry;
VQSM_PIN_SIZE(ZnaDriveGeometry, 24);

enum { VQSM_PROPERTY_GET = 1, VQSM_PROPERTY_SET = 2 };

/// Flags of `ZnaPropertyOptions`; they exclude each other.
enum {
  VQSM_PROPERTY_CONTENT_ONLY = 0x1,  ///< Use only the record of the file's content.
  VQSM_PROPERTY_CONTENT_TOO = 0x2,   ///< Write to both records; read from it as a fallback.
};

/// The answer of `fileRecordProperty` for a handle that has no file record.
enum { VQSM_PROPERTY_NO_RECORD = 1008 };

typedef struct ZnaPropertyOptions {
  uint32_t reserved;
  uint32_t secondsToLive;  ///< Of data stored without a handle; 0 for ever.
  uint32_t flags;
} ZnaPropertyOptions;
VQSM_PIN_SIZE(ZnaPropertyOptions, 12);

typedef struct ZnaProcessRecord {
  uint32_t reserved;
  uint32_t processId;
  const char* imagePath;
} ZnaProcessRecord;
VQSM_PIN_SIZE(ZnaProcessRecord, 12);
VQSM_PIN_OFFSET(ZnaProcessRecord, processId, 4);
VQSM_PIN_OFFSET(ZnaProcessRecord, imagePath, 8);

enum {
  VQSM_REGION_NATIVE = 0x100,
  VQSM_REGION_WOW64 = 0x101,  ///< The scanning process runs under WOW64.
};

/// The fields from `baseAddress` on carry the system's memory-information values.
typedef struct ZnaRegionRecord {
  uint16_t reserved0;
  uint16_t regionType;  ///< `VQSM_REGION_*`.
  uint32_t reserved4;
  uint64_t baseAddress;
  uint64_t regionSize;
  uint32_t protection;
  uint32_t reserved28;
  uint64_t allocationBase;
  uint32_t allocationProtection;
  uint32_t state;
  uint32_t type;
} ZnaRegionRecord;
VQSM_PIN_SIZE(ZnaRegionRecord, 56);
VQSM_PIN_OFFSET(ZnaRegionRecord, regionType, 2);
VQSM_PIN_OFFSET(ZnaRegionRecord, baseAddress, 8);
VQSM_PIN_OFFSET(ZnaRegionRecord, regionSize, 16);
VQSM_PIN_OFFSET(ZnaRegionRecord, protection, 24);
VQSM_PIN_OFFSET(ZnaRegionRecord, allocationBase, 32);
VQSM_PIN_OFFSET(ZnaRegionRecord, allocationProtection, 40);
VQSM_PIN_OFFSET(ZnaRegionRecord, state, 44);
VQSM_PIN_OFFSET(ZnaRegionRecord, type, 48);

// An answer of 0 stops the enumeration.
typedef uint32_t(VQSM_CDECL* ZnaProcessCallback)(const ZnaProcessRecord* process, void* context);
typedef uint32_t(VQSM_CDECL* ZnaRegionCallback)(const ZnaRegionRecord* region, void* context);

enum { VQSM_HOST_SERVICE_COUNT = 29 };

/// A service answers non-zero for success unless it says otherwise.
typedef struct ZnaHostServices {
  uint32_t count;

  /// `VQSM_HOST_ERROR_*`.
  uint32_t(VQSM_CDECL* getLastError)(void);
  /// A handle, or `VQSM_NO_FILE`. The object being scanned is opened by the very name pointer and
  /// parent that the scan call was given; a copy of the name opens a file of the engine's own.
  uint32_t(VQSM_CDECL* openFile)(uint32_t parent, const char* name, uint32_t mode,
                                 uint32_t dropImpersonation);
  uint32_t(VQSM_CDECL* readFile)(uint32_t file, void* buffer, uint32_t size, uint32_t* bytesRead);
  uint32_t(VQSM_CDECL* writeFile)(uint32_t file, const void* buffer, uint32_t size,
                                  uint32_t* bytesWritten);
  /// Takes only a handle that `openFile` gave.
  uint32_t(VQSM_CDECL* closeFile)(uint32_t file);
  // These three answer a size or the (new) position, or `VQSM_NO_SIZE`.
  uint32_t(VQSM_CDECL* getFileSize)(uint32_t file);
  uint32_t(VQSM_CDECL* tellFile)(uint32_t file);
  uint32_t(VQSM_CDECL* seekFile)(uint32_t file, int32_t offset, uint32_t origin);
  /// Ends the file at its current position.
  uint32_t(VQSM_CDECL* truncateFile)(uint32_t file);
  /// Answers 0.
  uint32_t(VQSM_CDECL* unused10)(void);

  /// Moves `VQSM_SECTOR_SIZE` bytes. `target`: `VQSM_BOOT_TARGET_*`.
  uint32_t(VQSM_CDECL* readWriteBootSector)(uint32_t drive, uint32_t target, uint32_t write,
                                            void* buffer);
  /// The drive's first sector is moved whole and must fit `size`; for any other, `size` must be
  /// `VQSM_SECTOR_SIZE`. Sectors count from 1.
  uint32_t(VQSM_CDECL* readWriteSectorChs)(uint32_t biosDrive, uint32_t head, uint32_t cylinder,
                                           uint32_t sector, uint32_t write, void* buffer,
                                           uint32_t size);
  /// `sectorSize` must be `VQSM_SECTOR_SIZE`.
  uint32_t(VQSM_CDECL* readWriteSectorLba)(uint32_t volume, uint32_t sector, uint32_t write,
                                           void* buffer, uint32_t sectorSize);
  /// `drive`: a volume index or a BIOS drive number.
  uint32_t(VQSM_CDECL* getDriveGeometry)(uint32_t drive, ZnaDriveGeometry* geometry);

  /// A system handle of a file that vanishes when it is closed, or `INVALID_HANDLE_VALUE`.
  void*(VQSM_CDECL* createTempFile)(const void* name, uint32_t wide);
  /// Takes only a handle that `createTempFile` gave.
  uint32_t(VQSM_CDECL* closeTempFile)(void* systemHandle);
  uint32_t(VQSM_CDECL* deleteTempFile)(const void* name, uint32_t wide);

  /// Reads or writes a property of the file's record; with `file` 0, the data that is stored under
  /// the key `id`. A get leaves the value's size in `valueSize`. Answers a result code of the
  /// record database.
  uint32_t(VQSM_CDECL* fileRecordProperty)(uint32_t file, uint32_t id, uint32_t mode,
                                           const ZnaPropertyOptions* options, void* buffer,
                                           uint32_t size, uint32_t* valueSize);
  /// Stores 1 and answers 0.
  uint32_t(VQSM_CDECL* setOne)(uint32_t* value);
  /// Answers 0.
  uint32_t(VQSM_CDECL* unused20)(void);
  /// Answers `VQSM_HOST_ERROR_OTHER`.
  uint32_t(VQSM_CDECL* notSupported)(void);

  // These three answer a size or the (new) position, or `VQSM_NO_SIZE64`.
  uint64_t(VQSM_CDECL* getFileSize64)(uint32_t file);
  uint64_t(VQSM_CDECL* tellFile64)(uint32_t file);
  uint64_t(VQSM_CDECL* seekFile64)(uint32_t file, int64_t offset, uint32_t origin);

  // The rest work only during `ZNA_ScanMemory`, on its thread.
  /// Every process but the host's own.
  uint32_t(VQSM_CDECL* enumerateProcesses)(ZnaProcessCallback callback, void* context);
  uint32_t(VQSM_CDECL* enumerateProcessRegions)(uint32_t processId, ZnaRegionCallback callback,
                                                void* context);
  uint32_t(VQSM_CDECL* readProcessMemory)(uint32_t processId, uint64_t address, void* buffer,
                                          uint32_t size, uint32_t allowPartial,
                                          uint32_t* bytesRead);
  /// The same as `enumerateProcesses`.
  uint32_t(VQSM_CDECL* enumerateProcesses2)(ZnaProcessCallback callback, void* context);
  /// Tells the task of `contextId` about the process first; answers 0 also when the task declines.
  uint32_t(VQSM_CDECL* enumerateProcessRegionsForTask)(uint32_t processId,
                                                       ZnaRegionCallback callback, void* context,
                                                       uint32_t contextId);
} ZnaHostServices;
VQSM_PIN_SIZE(ZnaHostServices, 4 + 4 * VQSM_HOST_SERVICE_COUNT);
VQSM_PIN_OFFSET(ZnaHostServices, openFile, 4 * 2);
VQSM_PIN_OFFSET(ZnaHostServices, closeFile, 4 * 5);
VQSM_PIN_OFFSET(ZnaHostServices, truncateFile, 4 * 9);
VQSM_PIN_OFFSET(ZnaHostServices, readWriteBootSector, 4 * 11);
VQSM_PIN_OFFSET(ZnaHostServices, createTempFile, 4 * 15);
VQSM_PIN_OFFSET(ZnaHostServices, fileRecordProperty, 4 * 18);
VQSM_PIN_OFFSET(ZnaHostServices, getFileSize64, 4 * 22);
VQSM_PIN_OFFSET(ZnaHostServices, enumerateProcesses, 4 * 25);
VQSM_PIN_OFFSET(ZnaHostServices, readProcessMemory, 4 * 27);

// ---- Records of the exports --------------------------------------------------------------------

/// The interface version is offered first, then the older one with a shorter record.
enum {
  VQSM_ENGINE_INTERFACE_VERSION = 0x1120000,
  VQSM_ENGINE_INTERFACE_VERSION_OLD = 0x1110000,
  VQSM_MODULE_INFORMATION_SIZE_OLD = 128,
};

/// The engine manages its own databases and gets no database calls.
enum { VQSM_MODULE_OWN_DATABASES = 0x4000 };

typedef struct ZnaVersion {
  uint16_t major;
  uint16_t minor;
  uint16_t build;
} ZnaVersion;

typedef struct ZnaModuleInformation {
  uint16_t size;
  uint16_t flags;  ///< `VQSM_MODULE_*`.
  uint8_t engineDefined[114];
  ZnaVersion version;
  uint16_t databaseYear;
  uint8_t databaseMonth;
  uint8_t databaseDay;
  ZnaVersion secondVersion;  ///< From here on not in the older record.
  uint16_t reserved;
} ZnaModuleInformation;
VQSM_PIN_SIZE(ZnaModuleInformation, 136);
VQSM_PIN_OFFSET(ZnaModuleInformation, flags, 2);
VQSM_PIN_OFFSET(ZnaModuleInformation, version, 118);
VQSM_PIN_OFFSET(ZnaModuleInformation, databaseYear, 124);
VQSM_PIN_OFFSET(ZnaModuleInformation, databaseMonth, 126);
VQSM_PIN_OFFSET(ZnaModuleInformation, databaseDay, 127);
VQSM_PIN_OFFSET(ZnaModuleInformation, secondVersion, VQSM_MODULE_INFORMATION_SIZE_OLD);

/// The flag of a scan call that asks the engine to clean the object.
enum { VQSM_ENGINE_SCAN_CLEAN = 0x1 };

typedef struct ZnaScanFileExRequest {
  uint16_t size;
  uint16_t flags;  ///< `VQSM_ENGINE_SCAN_*`.
  uint32_t reserved4[2];
  uint32_t parent;  ///< The handle of the object's container; 0 for an outermost object.
  const char* name;
  const char* extraSettings;  ///< Null when there are none.
  uint32_t contextId;
  uint32_t reserved28[2];
} ZnaScanFileExRequest;
VQSM_PIN_SIZE(ZnaScanFileExRequest, 36);
VQSM_PIN_OFFSET(ZnaScanFileExRequest, flags, 2);
VQSM_PIN_OFFSET(ZnaScanFileExRequest, parent, 12);
VQSM_PIN_OFFSET(ZnaScanFileExRequest, name, 16);
VQSM_PIN_OFFSET(ZnaScanFileExRequest, extraSettings, 20);
VQSM_PIN_OFFSET(ZnaScanFileExRequest, contextId, 24);

/// Flags of `VQE_CheckFileInWhiteList`.
enum {
  VQSM_WHITE_LIST_ARCHIVES = 0x1,      ///< The task scans archives.
  VQSM_WHITE_LIST_SIGNATURE_A = 0x10,  ///< The first kind of signature check.
  VQSM_WHITE_LIST_SIGNATURE_B = 0x20,  ///< The second kind.
};

/// The answer of `VQE_CheckFileInWhiteList` for a file that is known to be good.
enum { VQSM_WHITE_LIST_LISTED = 1 };

/// The flag of `ZnaWhiteListResult`.
enum { VQSM_WHITE_LIST_HAS_DIGEST = 0x1 };

typedef struct ZnaWhiteListResult {
  uint32_t size;
  uint32_t flags;
  uint32_t digestLength;  ///< Only a digest of 32 bytes is taken.
  uint8_t digest[32];
  uint8_t reserved[96];
} ZnaWhiteListResult;
VQSM_PIN_SIZE(ZnaWhiteListResult, 140);
VQSM_PIN_OFFSET(ZnaWhiteListResult, digestLength, 8);
VQSM_PIN_OFFSET(ZnaWhiteListResult, digest, 12);

enum {
  VQSM_SLIDING_PHASE_FIRST = 0,
  VQSM_SLIDING_PHASE_LATER = 1,
  VQSM_SLIDING_PHASE_FINAL = 2,
  VQSM_SLIDING_PHASE_RECHECK = 3,  ///< Has no window.
};

/// Flags of `SlidingBufferRequest`.
enum {
  VQSM_SLIDING_REQUEST_DEFAULT = 0x13,       ///< What the reputation checker passes.
  VQSM_SLIDING_REQUEST_HASH = 0x2,           ///< The file is hashed from the same reads.
  VQSM_SLIDING_REQUEST_LARGE_WINDOWS = 0xC,  ///< Either bit: windows of 1 MiB.
  VQSM_SLIDING_REQUEST_FORCED = 0x12,        ///< Added for a forced evaluation.
};

typedef struct SlidingBufferRequest {
  uint32_t size;
  uint32_t phase;  ///< `VQSM_SLIDING_PHASE_*`.
  uint32_t file;   ///< A handle for the host services.
  uint32_t flags;  ///< `VQSM_SLIDING_REQUEST_*`.
  uint64_t fileSize;
  uint64_t windowOffset;
  uint32_t windowSize;
  const void* window;
  const wchar_t* name;
  uint32_t reserved[17];
} SlidingBufferRequest;
VQSM_PIN_SIZE(SlidingBufferRequest, 112);
VQSM_PIN_OFFSET(SlidingBufferRequest, fileSize, 16);
VQSM_PIN_OFFSET(SlidingBufferRequest, windowOffset, 24);
VQSM_PIN_OFFSET(SlidingBufferRequest, windowSize, 32);
VQSM_PIN_OFFSET(SlidingBufferRequest, window, 36);
VQSM_PIN_OFFSET(SlidingBufferRequest, name, 40);

/// Flags of `SlidingBufferReply`.
enum {
  VQSM_SLIDING_REPLY_MORE = 0x1,              ///< Wants the next window.
  VQSM_SLIDING_REPLY_DECIDED = 0x2,           ///< The other flags and the type text are final.
  VQSM_SLIDING_REPLY_KNOWN_GOOD = 0x4,        ///< Vouches for the file.
  VQSM_SLIDING_REPLY_ASK_REPUTATION = 0x8,    ///< The reputation service is to be asked.
  VQSM_SLIDING_REPLY_ASK_REPUTATION2 = 0x10,  ///< Likewise.
  VQSM_SLIDING_REPLY_RECHECK = 0x40,          ///< Wants one more call after the final one.
  VQSM_SLIDING_REPLY_STOP_HASHING = 0x80,     ///< Holds only where the size rule applies.
  VQSM_SLIDING_REPLY_KEEP_WHOLE = 0x400,      ///< A container's members are not enumerated.
  VQSM_SLIDING_REPLY_SIGNATURE_A = 0x1000,    ///< Adds `VQSM_WHITE_LIST_SIGNATURE_A`.
  VQSM_SLIDING_REPLY_SIGNATURE_B = 0x2000,    ///< Adds `VQSM_WHITE_LIST_SIGNATURE_B`.
  VQSM_SLIDING_REPLY_STOP_READING = 0x7000,   ///< Any of these bits.
};

/// One reply serves all calls for a file.
typedef struct SlidingBufferReply {
  uint32_t size;
  uint32_t reserved;
  uint32_t flags;
  const char* typeText;  ///< May be null.
} SlidingBufferReply;
VQSM_PIN_SIZE(SlidingBufferReply, 16);
VQSM_PIN_OFFSET(SlidingBufferReply, flags, 8);
VQSM_PIN_OFFSET(SlidingBufferReply, typeText, 12);

// ---- The exports -------------------------------------------------------------------------------
// Each type is that of the export whose name it bears; the name may have an underscore in front.
// In order: the DLL is loaded; ZNA_SetProgramDirectoryW (or the narrow one);
// ZNA_GetModuleInformation; ZNA_Initialize; ZNA_CustomSettings; scans; ZNA_Uninitialize.

// Required.

/// Non-zero when the engine speaks `version` and has filled the record. The services and the
/// callback stay valid while the engine is loaded.
typedef uint32_t VQSM_CDECL ZNA_GetModuleInformation_t(uint32_t version,
                                                       ZnaModuleInformation* information,
                                                       const ZnaHostServices* services,
                                                       ZnaHostCallback callback);
/// Non-zero when initialised.
typedef uint32_t VQSM_CDECL ZNA_Initialize_t(void);
/// Called once for each initialisation that succeeded.
typedef uint32_t VQSM_CDECL ZNA_Uninitialize_t(void);
/// Non-zero when the object was scanned, whatever was found: detections go to the callback.
typedef uint32_t VQSM_CDECL ZNA_ScanFile_t(const char* name, uint32_t parent, uint32_t flags,
                                           uint32_t contextId);
typedef uint32_t VQSM_CDECL ZNA_ScanBootBlock_t(uint32_t drive, uint32_t target,
                                                uint32_t sectorSize, uint32_t disinfect,
                                                uint32_t contextId);
typedef uint32_t VQSM_CDECL ZNA_ScanMemory_t(uint32_t reserved, uint32_t contextId);
/// Reports each database with `VQSM_CALLBACK_DATABASE_ENTRY`.
typedef uint32_t VQSM_CDECL ZNA_ValidateDatabases_t(uint32_t value, uint32_t contextId);
/// Never called.
typedef uint32_t VQSM_CDECL ZNA_ReportScanningStatus_t(void);
typedef uint32_t VQSM_CDECL ZNA_ReloadDatabases_t(void);
typedef uint32_t VQSM_CDECL ZNA_AutoReloadOn_t(void);
typedef uint32_t VQSM_CDECL ZNA_AutoReloadOff_t(void);
typedef uint32_t VQSM_CDECL ZNA_CustomSettings_t(const char* text);

// Optional.

typedef uint32_t VQSM_CDECL ZNA_SetProgramDirectory_t(const char* folder);
typedef uint32_t VQSM_CDECL ZNA_SetProgramDirectoryW_t(const wchar_t* folder);
/// Called in place of `ZNA_ScanFile`, with the same answer.
typedef uint32_t VQSM_CDECL ZNA_ScanFileEx_t(const ZnaScanFileExRequest* request);
typedef uint32_t VQSM_CDECL VQE_CheckFileInWhiteList_t(const char* name, uint32_t parent,
                                                       uint32_t flags, ZnaWhiteListResult* result);
typedef uint32_t VQSM_CDECL VQE_IsSignatureVerificationSupported_t(void);
/// 0 when `serial` was filled.
typedef uint32_t VQSM_CDECL VQE_QueryRevocationSerial_t(uint32_t* serial, uint32_t reserved);
/// Non-zero when the reply is valid.
typedef uint32_t VQSM_CDECL VQE_SlidingBufferHandler_t(const SlidingBufferRequest* request,
                                                       SlidingBufferReply* reply);
// These three are never called.
typedef uint32_t VQSM_CDECL VQE_QueryRevokedList_t(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                                   uint32_t e);
typedef uint32_t VQSM_CDECL VQE_MakeCustomUpstream_t(uint32_t a, uint32_t b);
typedef uint32_t VQSM_CDECL VQE_CleanCustomUpstreamData_t(uint32_t a);

#ifdef __cplusplus
}
#endif
