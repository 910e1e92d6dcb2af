/// The file-record database, `vqhive.dll` or `vqhive2.dll`: what the scanner manager passes to it
/// and relies on. Many threads call it at once on one database; a record has one user at a time.
///
/// A file record belongs to a path. A content record belongs to a digest, or to a key that an
/// engine chose. Both carry numbered properties.
#pragma once

#include "vqsm/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/// What the functions answer. The scanner manager only tells success from the rest.
enum { VQSM_HIVE_OK = 0, VQSM_HIVE_FAILED = 1 };

typedef struct HiveDatabase HiveDatabase;
typedef uint32_t HiveRecordHandle;  ///< 0 is none.

typedef struct HiveInitBlock {
  const wchar_t* folder;  ///< Holds "hive.db"; ends with a backslash.
  uint32_t reserved[16];
} HiveInitBlock;
VQSM_PIN_SIZE(HiveInitBlock, 68);

/// Codes of `HiveRuntimeSetting`, with their arguments.
enum {
  VQSM_HIVE_SETTING_LOG_AREA = 1,    ///< Area, size, semaphore; three words are written back.
  VQSM_HIVE_SETTING_VACUUM = 6,      ///< First version: `HiveAutoVacuum`, `HiveDebugVacuum`.
  VQSM_HIVE_SETTING_ASSERTS = 7,     ///< Second version: `Hive2AssertsValueSetting`.
  VQSM_HIVE_SETTING_HOST_KEY = 8,    ///< Second version, no database yet: root, wide key path.
  VQSM_HIVE_SETTING_STANDALONE = 9,  ///< Second version: `HiveStandaloneMode`.
};

typedef struct HiveRuntimeSetting {
  uint32_t code;
  uint32_t arguments[16];  ///< Zero where unused.
} HiveRuntimeSetting;
VQSM_PIN_SIZE(HiveRuntimeSetting, 68);

/// The properties that the database itself knows; it keeps all others as they are given.
enum {
  VQSM_HIVE_PROPERTY_SHA256 = 1,       ///< Also identifies a content record.
  VQSM_HIVE_PROPERTY_SHA1 = 2,         ///< Also identifies a content record.
  VQSM_HIVE_PROPERTY_CONTENT_KEY = 6,  ///< Identifies a content record.
  VQSM_HIVE_PROPERTY_STALE = 9,        ///< 4 bytes; 1 when the file changed after it was recorded.
  VQSM_HIVE_PROPERTY_PATH = 0xB,       ///< Wide text, supplied by the database.
};

/// Types of a `HivePropertyValue`.
enum {
  VQSM_HIVE_VALUE_BYTES = 0,
  VQSM_HIVE_VALUE_KEY = 2,  ///< 8 bytes.
  VQSM_HIVE_VALUE_SHA1 = 3,
  VQSM_HIVE_VALUE_SHA256 = 4,
};

/// `HivePropertyValue::flags` of the two digest types.
enum { VQSM_HIVE_VALUE_IS_DIGEST = 2 };

/// The head of a value block; the data follows it.
typedef struct HivePropertyValue {
  uint32_t type;
  uint32_t flags;
  uint32_t size;  ///< Of the data. Writing a value of size 0 removes the property.
  uint32_t reserved;
  uint64_t expiry;  ///< A UTC file time; 0 for never.
} HivePropertyValue;
VQSM_PIN_SIZE(HivePropertyValue, 24);
VQSM_PIN_OFFSET(HivePropertyValue, size, 8);
VQSM_PIN_OFFSET(HivePropertyValue, expiry, 16);

enum { VQSM_HIVE_FILE_RECORD = 1 };

typedef struct HiveFileRecordDescriptor {
  uint32_t kind;        ///< `VQSM_HIVE_FILE_RECORD`.
  const wchar_t* path;  ///< May carry the long-path prefix.
  uint32_t reserved1[9];
  const wchar_t* secondPath;  ///< May be null.
  uint32_t reserved2[15];
} HiveFileRecordDescriptor;
VQSM_PIN_SIZE(HiveFileRecordDescriptor, 108);
VQSM_PIN_OFFSET(HiveFileRecordDescriptor, path, 4);
VQSM_PIN_OFFSET(HiveFileRecordDescriptor, secondPath, 44);

/// Names a content record by the value of one of the three identifying properties.
typedef struct HiveContentCriterion {
  uint32_t propertyId;
  const HivePropertyValue* value;
  uint32_t reserved[16];
} HiveContentCriterion;
VQSM_PIN_SIZE(HiveContentCriterion, 72);
VQSM_PIN_OFFSET(HiveContentCriterion, value, 4);

typedef struct HiveContentQuery {
  uint32_t count;  ///< Always 1.
  const HiveContentCriterion* criteria;
  uint32_t reserved[16];
} HiveContentQuery;
VQSM_PIN_SIZE(HiveContentQuery, 72);
VQSM_PIN_OFFSET(HiveContentQuery, criteria, 4);

typedef struct HiveFindResult {
  uint32_t context;
  HiveRecordHandle record;  ///< Open, also after the find has ended, until it is completed.
} HiveFindResult;
VQSM_PIN_SIZE(HiveFindResult, 8);

/// Modes of `HIVE_CompleteRecord`; `HIVE_DropRecord` always gets the second.
enum { VQSM_HIVE_COMMIT = 1, VQSM_HIVE_DISCARD = 2 };

// The exports: `HiveInitFunction` is the type of "HIVE_Init", and so on.

/// Null when the database cannot be opened.
typedef HiveDatabase* VQSM_STDCALL HiveInitFunction(void* reserved, const HiveInitBlock* block);
typedef uint32_t VQSM_STDCALL HiveShutdownFunction(HiveDatabase* database);
typedef uint32_t VQSM_STDCALL HiveSetRuntimeSettingFunction(HiveDatabase* database,
                                                            HiveRuntimeSetting* setting,
                                                            uint32_t reserved);

/// These two open a record, and create it when it is missing.
typedef uint32_t VQSM_STDCALL HiveInitiateFileRecordFunction(
    HiveDatabase* database, const HiveFileRecordDescriptor* descriptor, uint32_t timeLow,
    uint32_t timeHigh, uint32_t reserved, HiveRecordHandle* record);
typedef uint32_t VQSM_STDCALL
HiveInitiateContentRecordFunction(HiveDatabase* database, const HiveContentCriterion* criterion,
                                  uint32_t reserved, HiveRecordHandle* record);

/// Succeeds when a record matches; such a find is ended with `HIVE_FindCloseContent`.
typedef uint32_t VQSM_STDCALL HiveFindContentRecordsFunction(HiveDatabase* database,
                                                             const HiveContentQuery* query,
                                                             HiveFindResult* result);
typedef uint32_t VQSM_STDCALL HiveFindCloseContentFunction(HiveDatabase* database,
                                                           HiveFindResult* result);

/// The caller releases the block with `HIVE_Free`.
typedef uint32_t VQSM_STDCALL HiveQueryRecordPropertyFunction(HiveDatabase* database,
                                                              HiveRecordHandle record, uint32_t id,
                                                              HivePropertyValue** value);
typedef uint32_t VQSM_STDCALL HiveFreeFunction(HiveDatabase* database, HivePropertyValue* value);
typedef uint32_t VQSM_STDCALL HiveSetRecordPropertyFunction(HiveDatabase* database,
                                                            HiveRecordHandle record, uint32_t id,
                                                            const HivePropertyValue* value);

/// Releases the record. Its changes reach the database only with `VQSM_HIVE_COMMIT`.
typedef uint32_t VQSM_STDCALL HiveCompleteRecordFunction(HiveDatabase* database,
                                                         HiveRecordHandle record, uint32_t mode);
/// Discards all that is stored for the record, which stays open.
typedef uint32_t VQSM_STDCALL HiveDropRecordFunction(HiveDatabase* database,
                                                     HiveRecordHandle record, uint32_t mode);

/// "HIVE_SetIncrementBuffer", "HIVE_FindNextContentRecord", "HIVE_FindFileRecords" and
/// "HIVE_FindNextFileRecord" must be exported too, but are never called.
typedef uint32_t VQSM_STDCALL HiveUncalledFunction(void);

#ifdef __cplusplus
}
#endif
