/// The file-access library, `xio4av.dll` in the base folder. It opens files and the members of
/// containers for the scanner manager and the engines, and reaches the disk only through the
/// callbacks that the scanner manager lends it.
///
/// Many threads call it at once. A file and the members opened inside it are used by one thread at
/// a time. Unless said otherwise, a function answers non-zero for success.
#pragma once

#include "vqsm/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/// An open object of the library. 0 stands for none.
typedef uint32_t XioHandle;
/// An enumeration of a container's members.
typedef uint32_t XioFindHandle;

enum {
  VQSM_XIO_INTERFACE_VERSION = 0x10004,
  /// The caller sets no container limit. The meaning of other values is the library's.
  VQSM_XIO_NO_CONTAINER_LIMIT = -1,
  VQSM_XIO_OPEN_TEXT_SIZE = 256,    ///< Bytes of the text buffer of an open.
  VQSM_XIO_MEMBER_NAME_SIZE = 520,  ///< Bytes of a member's name with its terminator.
  VQSM_XIO_FULL_NAME_SIZE = 521,    ///< Bytes of the buffer of `xioGetFullFileName`.
};

/// Bits of an open mode.
enum {
  VQSM_XIO_MODE_READ = 0,
  VQSM_XIO_MODE_WRITE = 0x1,
  VQSM_XIO_MODE_READ_WRITE = 0x2,
  VQSM_XIO_MODE_CREATE = 0x100,  ///< Replaces a file that exists.
};

/// What others may do with a file while it is open. Any other value shares both.
enum {
  VQSM_XIO_SHARE_NONE = 0x10,
  VQSM_XIO_SHARE_READ = 0x20,
  VQSM_XIO_SHARE_WRITE = 0x30,
  VQSM_XIO_SHARE_READ_WRITE = 0x40,
};

/// The attributes of a file that is created.
enum { VQSM_XIO_CREATE_NORMAL = 0, VQSM_XIO_CREATE_READ_ONLY = 1 };

/// Origins of a seek.
enum {
  VQSM_XIO_SEEK_BEGIN = 0,
  VQSM_XIO_SEEK_CURRENT = 1,
  /// The offset is a distance back from the end. Only for a file that is read without the cache is
  /// it added to the end, as in Win32.
  VQSM_XIO_SEEK_END = 2,
};

/// Options of `xioSetOption`.
enum {
  VQSM_XIO_OPTION_FORMATS = 4,      ///< The container formats to recognise, a bit each.
  VQSM_XIO_ALL_FORMATS = -1,        ///< The value that the scanner manager gives it.
  VQSM_XIO_OPTION_UTF8_NAMES = 23,  ///< 1: narrow names are UTF-8, not ANSI.
};

/// The one option for which the `QueryOption` callback answers 0.
enum { VQSM_XIO_HOST_OPTION_DECLINED = 2 };

/// Answers of `xioGetLastError`, for the calling thread.
enum {
  VQSM_XIO_ERROR_NONE = 0,
  VQSM_XIO_ERROR_END_OF_FILE = 1,
  VQSM_XIO_ERROR_NO_MORE_MEMBERS = 2,
  VQSM_XIO_ERROR_OUT_OF_MEMORY = 3,
  VQSM_XIO_ERROR_FILE_NOT_FOUND = 4,
  VQSM_XIO_ERROR_PATH_NOT_FOUND = 5,
  VQSM_XIO_ERROR_ACCESS_DENIED = 6,
  VQSM_XIO_ERROR_FAILED = 7,  ///< Nothing more is known.
  VQSM_XIO_ERROR_NOT_INITIALIZED = 8,
  VQSM_XIO_ERROR_INVALID_ARGUMENT = 9,
  VQSM_XIO_ERROR_INVALID_HANDLE = 10,
  VQSM_XIO_ERROR_INVALID_OPTION = 11,
  VQSM_XIO_ERROR_NOT_SUPPORTED = 12,
  VQSM_XIO_ERROR_NOT_A_CONTAINER = 13,
  VQSM_XIO_ERROR_SEEK = 14,
  VQSM_XIO_ERROR_OUT_OF_RANGE = 15,  ///< The value does not fit a 32-bit function.
  VQSM_XIO_ERROR_NAME_TOO_LONG = 16,
  VQSM_XIO_ERROR_SHARING_VIOLATION = 17,
  VQSM_XIO_ERROR_READ = 18,
  VQSM_XIO_ERROR_WRITE = 19,
  VQSM_XIO_ERROR_DISK_FULL = 20,
  VQSM_XIO_ERROR_UNSUPPORTED_FORMAT = 21,
  VQSM_XIO_ERROR_DAMAGED = 22,
  VQSM_XIO_ERROR_ENCRYPTED = 23,
  VQSM_XIO_ERROR_TRUNCATED = 24,
  VQSM_XIO_ERROR_TOO_LARGE = 25,
  /// The object cannot be opened for writing; an open for reading may succeed.
  VQSM_XIO_ERROR_NOT_WRITABLE = 41,
};

/// Kinds of containers. The scanner manager tells only `VQSM_XIO_KIND_MIME` from the others.
enum {
  VQSM_XIO_KIND_NONE = 0,
  VQSM_XIO_KIND_ARCHIVE = 1,
  VQSM_XIO_KIND_MIME = 10,  ///< A mail message; such nesting is counted apart.
};

/// Zeroed by the caller and filled by an open.
typedef struct XioObjectInformation {
  uint32_t isContainer;
  uint32_t kind;  ///< `VQSM_XIO_KIND_*`.
  /// Not `VQSM_XIO_ERROR_NONE` when the object holds only the bytes that could be unpacked: why the
  /// rest could not be, or why what came fails its check.
  uint32_t damage;
  uint8_t reserved[256];
} XioObjectInformation;
VQSM_PIN_SIZE(XioObjectInformation, 268);
VQSM_PIN_OFFSET(XioObjectInformation, kind, 4);
VQSM_PIN_OFFSET(XioObjectInformation, damage, 8);

#pragma pack(push, 2)
/// Zeroed by the caller and filled by an enumeration.
typedef struct XioMemberRecord {
  char name[VQSM_XIO_MEMBER_NAME_SIZE];  ///< Opens the member inside its container.
  uint32_t notScanned;  ///< Non-zero for a member without content, such as a folder.
  uint8_t reserved1[12];
  uint64_t size;  ///< Unpacked; 0 when the container does not tell.
  uint8_t reserved2[14];
} XioMemberRecord;
#pragma pack(pop)
VQSM_PIN_SIZE(XioMemberRecord, 558);
VQSM_PIN_OFFSET(XioMemberRecord, notScanned, 520);
VQSM_PIN_OFFSET(XioMemberRecord, size, 536);

/// What the scanner manager lends the library. A file is known by the id that `Open` gives.
typedef struct XioFileCallbacks {
  uint32_t size;
  /// The calling thread's last Win32 error.
  uint32_t(VQSM_STDCALL* GetLastError)(void);
  /// Pass on the very pointer that the caller gave as `name`: an object in memory is found by it.
  int32_t(VQSM_STDCALL* Open)(uint32_t* id, const void* name, uint32_t isWide, uint32_t mode,
                              uint32_t attributes, uint32_t share);
  int32_t(VQSM_STDCALL* Read)(uint32_t id, void* buffer, uint32_t size, uint32_t* read);
  int32_t(VQSM_STDCALL* Write)(uint32_t id, const void* buffer, uint32_t size, uint32_t* written);
  int32_t(VQSM_STDCALL* Close)(uint32_t id);
  /// These two fail for values of 2 GiB and more.
  int32_t(VQSM_STDCALL* GetSize32)(uint32_t id, uint32_t* size);
  int32_t(VQSM_STDCALL* Tell32)(uint32_t id, uint32_t* position);
  int32_t(VQSM_STDCALL* Seek32)(uint32_t id, int32_t offset, uint32_t origin);
  int32_t(VQSM_STDCALL* SetSize32)(uint32_t id, int32_t size);
  void* reserved[5];  ///< Null.
  /// May grant less than was asked. The thread that got the buffer must release it.
  int32_t(VQSM_STDCALL* GetScratchBuffer)(void** buffer, uint32_t size, uint32_t* granted);
  int32_t(VQSM_STDCALL* ReleaseScratchBuffer)(void* buffer, uint32_t reserved);
  int32_t(VQSM_STDCALL* QueryOption)(uint32_t option, uint32_t, uint32_t, uint32_t, uint32_t);
  int32_t(VQSM_STDCALL* GetSize64)(uint32_t id, uint64_t* size);
  int32_t(VQSM_STDCALL* Tell64)(uint32_t id, uint64_t* position);
  int32_t(VQSM_STDCALL* Seek64)(uint32_t id, int64_t offset, uint32_t origin);
  int32_t(VQSM_STDCALL* SetSize64)(uint32_t id, int64_t size);
} XioFileCallbacks;
VQSM_PIN_SIZE(XioFileCallbacks, 88);
VQSM_PIN_OFFSET(XioFileCallbacks, GetLastError, 4);
VQSM_PIN_OFFSET(XioFileCallbacks, Open, 8);
VQSM_PIN_OFFSET(XioFileCallbacks, Read, 12);
VQSM_PIN_OFFSET(XioFileCallbacks, Write, 16);
VQSM_PIN_OFFSET(XioFileCallbacks, Close, 20);
VQSM_PIN_OFFSET(XioFileCallbacks, GetSize32, 24);
VQSM_PIN_OFFSET(XioFileCallbacks, Tell32, 28);
VQSM_PIN_OFFSET(XioFileCallbacks, Seek32, 32);
VQSM_PIN_OFFSET(XioFileCallbacks, SetSize32, 36);
VQSM_PIN_OFFSET(XioFileCallbacks, reserved, 40);
VQSM_PIN_OFFSET(XioFileCallbacks, GetScratchBuffer, 60);
VQSM_PIN_OFFSET(XioFileCallbacks, ReleaseScratchBuffer, 64);
VQSM_PIN_OFFSET(XioFileCallbacks, QueryOption, 68);
VQSM_PIN_OFFSET(XioFileCallbacks, GetSize64, 72);
VQSM_PIN_OFFSET(XioFileCallbacks, Tell64, 76);
VQSM_PIN_OFFSET(XioFileCallbacks, Seek64, 80);
VQSM_PIN_OFFSET(XioFileCallbacks, SetSize64, 84);

// The exports, as function types: `XioOpenFileFn` is the type of `xioOpenFile`. `xioOpenStore` and
// the four 64-bit functions that end in "Ex" are optional.

/// `callbacks` stays valid until `xioUninitializeModule`.
typedef int32_t VQSM_CDECL XioInitializeModuleExFn(uint32_t version, uint32_t reserved1,
                                                   const XioFileCallbacks* callbacks,
                                                   uint32_t reserved2);
typedef int32_t VQSM_CDECL XioUninitializeModuleFn(void);
/// One of `VQSM_XIO_ERROR_*`.
typedef uint32_t VQSM_CDECL XioGetLastErrorFn(void);
/// Handle 0 addresses the whole library.
typedef int32_t VQSM_CDECL XioGetOptionFn(XioHandle handle, uint32_t option, int32_t* value,
                                          uint32_t reserved1, uint32_t reserved2);
typedef int32_t VQSM_CDECL XioSetOptionFn(XioHandle handle, uint32_t option, int32_t value,
                                          uint32_t reserved1, uint32_t reserved2);

typedef int32_t VQSM_CDECL XioFindFirstFileFn(XioFindHandle* find, XioHandle container,
                                              XioMemberRecord* member);
/// 0 after the last member.
typedef int32_t VQSM_CDECL XioFindNextFileFn(XioFindHandle find, XioMemberRecord* member);
typedef int32_t VQSM_CDECL XioFindCloseFn(XioFindHandle find);

/// Opens a file or, with a parent, a member of that container. `text` (empty on entry) and
/// `information` may be null.
typedef int32_t VQSM_CDECL XioOpenFileFn(XioHandle* handle, XioHandle parent, const char* name,
                                         uint32_t mode, uint32_t attributes, uint32_t share,
                                         int32_t containerLimit, char* text,
                                         XioObjectInformation* information);
typedef int32_t VQSM_CDECL XioOpenFileWFn(XioHandle* handle, XioHandle parent, const wchar_t* name,
                                          uint32_t mode, uint32_t attributes, uint32_t share,
                                          int32_t containerLimit, char* text,
                                          XioObjectInformation* information);
typedef int32_t VQSM_CDECL XioCloseFileFn(XioHandle handle);
typedef int32_t VQSM_CDECL XioOpenStoreFn(XioHandle* handle, const char* name);

typedef int32_t VQSM_CDECL XioGetFileSizeFn(XioHandle handle, int32_t* size);
typedef int32_t VQSM_CDECL XioSetFileSizeFn(XioHandle handle, int32_t size);
typedef int32_t VQSM_CDECL XioSeekFileFn(XioHandle handle, int32_t offset, uint32_t origin);
typedef int32_t VQSM_CDECL XioTellFileFn(XioHandle handle, int32_t* position);
typedef int32_t VQSM_CDECL XioGetFileSizeExFn(XioHandle handle, uint64_t* size);
typedef int32_t VQSM_CDECL XioSetFileSizeExFn(XioHandle handle, int64_t size);
typedef int32_t VQSM_CDECL XioSeekFileExFn(XioHandle handle, int64_t offset, uint32_t origin);
typedef int32_t VQSM_CDECL XioTellFileExFn(XioHandle handle, uint64_t* position);
typedef int32_t VQSM_CDECL XioReadFileFn(XioHandle handle, void* buffer, uint32_t size,
                                         uint32_t* read);
typedef int32_t VQSM_CDECL XioWriteFileFn(XioHandle handle, const void* buffer, uint32_t size,
                                          uint32_t* written);

/// The names of the enclosing containers and of the object, in `VQSM_XIO_FULL_NAME_SIZE` bytes.
typedef int32_t VQSM_CDECL XioGetFullFileNameFn(XioHandle handle, char* name);
/// For a file, the id that the `Open` callback gave.
typedef int32_t VQSM_CDECL XioGetOSFileHandleFn(XioHandle handle, uint32_t* osHandle);

// These two and `xioGetOption` must be exported, but the scanner manager never calls them.
typedef int32_t VQSM_CDECL XioDeleteFileFn(XioHandle parent, const char* name);
typedef int32_t VQSM_CDECL XioAddFile1Fn(XioHandle parent, const char* name);

#ifdef __cplusplus
}
#endif
