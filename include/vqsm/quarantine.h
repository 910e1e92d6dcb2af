/// The quarantine library, `hld.dll`, and the data that is kept in it.
///
/// The scanner manager loads the library from the base folder, needs all 17 exports, and calls them
/// as the process, from several threads at once on different objects. Unless said otherwise a
/// function answers non-zero for success, and `HLDAPI_GetLastError` tells why it failed.
#pragma once

#include "vqsm/abi.h"

#define VQSM_HLD_LIBRARY_NAME L"hld.dll"

enum { VQSM_HLD_API_VERSION = 0x10001 };

/// The one error code with a fixed meaning: the object is busy, and opening it may be tried again.
enum { VQSM_HLD_ERROR_TRY_AGAIN = 33 };

/// Types of attributes.
enum {
  VQSM_HLD_TYPE_TEXT = 1,    ///< Narrow text; the size counts the terminator.
  VQSM_HLD_TYPE_NUMBER = 3,  ///< `uint32_t`.
  VQSM_HLD_TYPE_TIME = 4,    ///< `SYSTEMTIME`.
};

/// The only data block that an object has.
enum { VQSM_HLD_MAIN_DATA = 0 };

// Numbers.
#define VQSM_HLD_OBJECT_TYPE "object/public/object_type"
#define VQSM_HLD_OBJECT_FORMAT "object/public/object_format"
#define VQSM_HLD_PROTECTION_TYPE "object/public/protection_type"
#define VQSM_HLD_OBJECT_SIZE "object/public/object_size"  ///< Of the engine's own data.
#define VQSM_HLD_SCANNER_ID "object/public/scanner/id"
#define VQSM_HLD_SPYWARE_INFECTION_TAC "object/public/spyware/infection_tac"

// Times.
#define VQSM_HLD_LOCAL_TIME "object/public/quarantining_time/local/systemtime_data"
#define VQSM_HLD_UTC_TIME "object/public/quarantining_time/utc/systemtime_data"

// Texts.
#define VQSM_HLD_SCANNER_VERSION "object/public/scanner/version"
#define VQSM_HLD_DATABASE_VERSION "object/public/scanner/database/version"
#define VQSM_HLD_SPYWARE_INFECTION_TYPE "object/public/spyware/infection_type"
#define VQSM_HLD_SPYWARE_INFECTION_NAME "object/public/spyware/infection_name"
#define VQSM_HLD_SPYWARE_INFECTION_FAMILY "object/public/spyware/infection_family"
#define VQSM_HLD_SPYWARE_OBJECT_NAME "object/public/spyware/object_name"
#define VQSM_HLD_SPYWARE_DESCRIPTION "object/public/spyware/quarantine_block_content_description"
#define VQSM_HLD_VIRUS_INFECTION_NAME "object/public/virus/infection_name"
#define VQSM_HLD_VIRUS_OBJECT_NAME "object/public/virus/object_name"
#define VQSM_HLD_VIRUS_DESCRIPTION "object/public/virus/quarantine_block_content_description"

/// Values of `VQSM_HLD_OBJECT_TYPE`.
enum { VQSM_HLD_OBJECT_SPYWARE = 3, VQSM_HLD_OBJECT_VIRUS = 4 };

/// Values of `VQSM_HLD_OBJECT_FORMAT`.
enum {
  VQSM_HLD_FORMAT_BLOB = 0,  ///< The engine's data as it is.
  VQSM_HLD_FORMAT_TAR = 1,   ///< A TAR member for the blob's header, then two for each entry.
};

/// The value of `VQSM_HLD_PROTECTION_TYPE` for what a system scan stores.
enum { VQSM_HLD_PROTECTION_SYSTEM_SCAN = 2 };

typedef struct HldObjectTag* HldObject;
typedef struct HldSearchTag* HldSearch;

/// Why the calling thread's last failed call failed.
typedef uint32_t VQSM_CDECL HldGetLastErrorFn(void);
typedef int VQSM_CDECL HldInitializeFn(uint32_t version, uint32_t* libraryVersion);
/// Called once before the library is freed.
typedef int VQSM_CDECL HldUninitializeFn(void);
typedef int VQSM_CDECL HldCreateObjectFn(HldObject* object);
typedef int VQSM_CDECL HldOpenObjectFn(uint32_t id, HldObject* object);
/// Answers exactly 1 for success. The id is known before the object is saved.
typedef int VQSM_CDECL HldGetObjectIdFn(HldObject object, uint32_t* id);
typedef int VQSM_CDECL HldSetObjectAttributeFn(HldObject object, const char* name, uint32_t type,
                                               const void* value, uint32_t size);
/// `type` comes in as the type wanted, `size` as the buffer's capacity.
typedef int VQSM_CDECL HldGetObjectAttributeFn(HldObject object, const char* name, uint32_t* type,
                                               void* buffer, uint32_t* size);
typedef int VQSM_CDECL HldSetObjectDataFn(HldObject object, uint32_t block, const void* data,
                                          uint32_t size);
/// With a null buffer it only tells the size, whatever it answers.
typedef int VQSM_CDECL HldGetObjectDataFn(HldObject object, uint32_t block, void* buffer,
                                          uint32_t* size);
/// Makes the object persistent.
typedef int VQSM_CDECL HldSaveObjectFn(HldObject object);
typedef int VQSM_CDECL HldCloseObjectFn(HldObject object);

// The scanner manager needs these five to be there but never calls them, so their arguments are
// those of the stand-in.

/// The place of a saved object among all, in the order of their ids.
typedef int VQSM_CDECL HldGetObjectIndexFn(HldObject object, uint32_t* index);
typedef int VQSM_CDECL HldDeleteObjectFn(uint32_t id);
typedef int VQSM_CDECL HldFindFirstObjectFn(HldSearch* search, uint32_t* id);
typedef int VQSM_CDECL HldFindNextObjectFn(HldSearch search, uint32_t* id);
typedef int VQSM_CDECL HldFindCloseFn(HldSearch search);

/// The exports, by their names.
typedef struct HldQuarantineApi {
  HldGetLastErrorFn* HLDAPI_GetLastError;
  HldInitializeFn* HLDAPI_Initialize;
  HldUninitializeFn* HLDAPI_Uninitialize;
  HldCreateObjectFn* HLDAPI_CreateObject;
  HldOpenObjectFn* HLDAPI_OpenObject;
  HldGetObjectIdFn* HLDAPI_GetObjectId;
  HldGetObjectIndexFn* HLDAPI_GetObjectIndex;
  HldSetObjectAttributeFn* HLDAPI_SetObjectAttribute;
  HldGetObjectAttributeFn* HLDAPI_GetObjectAttribute;
  HldSetObjectDataFn* HLDAPI_SetObjectData;
  HldGetObjectDataFn* HLDAPI_GetObjectData;
  HldSaveObjectFn* HLDAPI_SaveObject;
  HldDeleteObjectFn* HLDAPI_DeleteObject;
  HldCloseObjectFn* HLDAPI_CloseObject;
  HldFindFirstObjectFn* HLDAPI_FindFirstObject;
  HldFindNextObjectFn* HLDAPI_FindNextObject;
  HldFindCloseFn* HLDAPI_FindClose;
} HldQuarantineApi;

enum {
  VQSM_QUARANTINE_BLOB_MAGIC = 0x49194919,
  VQSM_QUARANTINE_BLOB_VERSION = 0x10001,
  VQSM_QUARANTINE_KEY_SIZE = 1024,
};

/// Opens the data that a system-scan engine hands over for a removed item. The entries follow
/// without padding.
typedef struct QuarantineBlobHeader {
  uint32_t magic;
  uint32_t version;
  uint32_t entryCount;
  uint32_t engineWord;
  uint8_t key[VQSM_QUARANTINE_KEY_SIZE];
  uint8_t engineBytes[32];
} QuarantineBlobHeader;
VQSM_PIN_SIZE(QuarantineBlobHeader, 1072);
VQSM_PIN_OFFSET(QuarantineBlobHeader, entryCount, 8);
VQSM_PIN_OFFSET(QuarantineBlobHeader, key, 16);

/// Followed by the entry's name in UTF-16, without a terminator, and then by its data.
typedef struct QuarantineBlobEntry {
  uint32_t dataSize;
  uint32_t isPlain;  ///< 0: byte `j` of the data is XORed with key byte `j % 1024`.
  uint32_t engineWord;
  uint32_t nameLength;  ///< In UTF-16 units.
  uint8_t engineBytes[36];
} QuarantineBlobEntry;
VQSM_PIN_SIZE(QuarantineBlobEntry, 52);
VQSM_PIN_OFFSET(QuarantineBlobEntry, isPlain, 4);
VQSM_PIN_OFFSET(QuarantineBlobEntry, nameLength, 12);
