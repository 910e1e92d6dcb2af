/// The file-system minifilter driver, `vqpw.sys`: its names, its service and the control requests
/// that its device answers.
#pragma once

#include "vqsm/abi.h"

#define VQSM_PW_DRIVER_FILE L"vqpw.sys"

// The standalone instance, which the scanner manager installs on the host's request.
#define VQSM_PW_STANDALONE_SERVICE L"Velquor Standalone Minifilter"
#define VQSM_PW_STANDALONE_ALTITUDE L"256001"
#define VQSM_PW_STANDALONE_LINK L"VQStandAloneMinifilterLink"
#define VQSM_PW_STANDALONE_DEVICE L"\\Device\\StanAloneVQPW0"
#define VQSM_PW_STANDALONE_PORT L"\\PwStandAloneMinifilterPort"

// The instance that is installed with the whole product.
#define VQSM_PW_INTEGRATED_LINK L"VQPortwardenDev"
#define VQSM_PW_INTEGRATED_DEVICE L"\\Device\\VQPW0"
#define VQSM_PW_INTEGRATED_PORT L"\\PwMinifilterPort"

// The driver finds its names in these texts, in this key below its service's key.
#define VQSM_PW_PARAMETERS_KEY L"Parameters"
#define VQSM_PW_LINK_VALUE L"SymLink"
#define VQSM_PW_DEVICE_VALUE L"DeviceName"
#define VQSM_PW_PORT_VALUE L"MinifilterPortName"

#define IOCTL_PW_GET_VERSION 0x7FDDCu      ///< Buffered. No input; gives `PwVersion`.
#define IOCTL_PW_PROBE 0x7F010u            ///< Buffered. No input; gives a `uint32_t`, 0 if unwell.
#define IOCTL_PW_OBJECT_GUARD 0xC5EAF028u  ///< Buffered. `PwObjectGuard` both ways.
#define IOCTL_PW_FILE_ACCESS 0xC5EAF037u   ///< Unbuffered. One `VQSM_PW_OP_*` operation.
#define IOCTL_PW_POWER_TIMES 0xC5EAF047u   ///< Unbuffered. `PwPowerTimesRequest` and its reply.

/// The `status` of a reply to a request that was served; its `error` is then 0.
enum { VQSM_PW_STATUS_SUCCESS = 1 };

enum { VQSM_PW_COMMAND_POWER_TIMES = 14 };

/// File-access operations.
enum {
  VQSM_PW_OP_OPEN = 1,
  VQSM_PW_OP_SET_END_OF_FILE = 4,
  VQSM_PW_OP_READ = 5,
  VQSM_PW_OP_WRITE = 6,
  VQSM_PW_OP_START_CHANNEL = 10,
  VQSM_PW_OP_STOP_CHANNEL = 11,
  VQSM_PW_OP_READ_SHARED = 12,
};

enum { VQSM_PW_ACCESS_READ = 1, VQSM_PW_ACCESS_WRITE = 2 };

/// A bit of `PwSharedReadReply::flags`.
enum { VQSM_PW_READ_WAS_SHARED = 0x1 };

/// The shape of the shared view.
enum {
  VQSM_PW_CHANNEL_ALIGNMENT = 4096,
  VQSM_PW_SLOT_COUNT = 4,
  VQSM_PW_SLOT_STRIDE = 0x41000,
  VQSM_PW_SLOT_DATA_SIZE = 0x40000,
  VQSM_PW_SLOT_REGION_SIZE = 0x105000,  ///< The slots, and room to align the first.
  VQSM_PW_ASYNC_AREA_SIZE = 3628,
};

#pragma pack(push, 1)

typedef struct PwVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
  uint32_t reserved;
} PwVersion;
VQSM_PIN_SIZE(PwVersion, 16);

typedef struct PwObjectGuard {
  uint32_t phase;  ///< 0 before a retried operation starts, 1 after it has ended.
  uint64_t objectId;
  uint8_t reserved[12];
} PwObjectGuard;
VQSM_PIN_SIZE(PwObjectGuard, 24);
VQSM_PIN_OFFSET(PwObjectGuard, objectId, 4);

typedef struct PwPowerTimesRequest {
  uint32_t command;
  uint8_t reserved[34];
} PwPowerTimesRequest;
VQSM_PIN_SIZE(PwPowerTimesRequest, 38);

/// The times count in units of 100 ns.
typedef struct PwPowerTimesReply {
  uint32_t reserved0;
  uint32_t status;
  uint8_t reserved8[12];
  uint32_t error;
  uint8_t reserved24[8];
  uint64_t wakeTime;
  uint64_t sleepTime;  ///< 0 when the computer has not slept.
  uint64_t currentTime;
} PwPowerTimesReply;
VQSM_PIN_SIZE(PwPowerTimesReply, 56);
VQSM_PIN_OFFSET(PwPowerTimesReply, status, 4);
VQSM_PIN_OFFSET(PwPowerTimesReply, error, 20);
VQSM_PIN_OFFSET(PwPowerTimesReply, wakeTime, 32);

/// Opens every file-access request.
typedef struct PwRequestHeader {
  uint32_t fileId;  ///< The driver's own id of the file; 0 for the channel.
  uint32_t operation;
  uint32_t reserved[3];
} PwRequestHeader;
VQSM_PIN_SIZE(PwRequestHeader, 20);

/// Opens the replies about a file, and is the whole reply to `VQSM_PW_OP_SET_END_OF_FILE`.
typedef struct PwReplyHeader {
  uint32_t reserved0[2];
  uint32_t status;
  uint32_t reserved12[2];
  uint32_t error;
} PwReplyHeader;
VQSM_PIN_SIZE(PwReplyHeader, 24);
VQSM_PIN_OFFSET(PwReplyHeader, status, 8);
VQSM_PIN_OFFSET(PwReplyHeader, error, 20);

typedef struct PwOpenRequest {
  PwRequestHeader header;
  uint32_t access;
} PwOpenRequest;
VQSM_PIN_SIZE(PwOpenRequest, 24);

typedef struct PwOpenReply {
  PwReplyHeader header;
  uint32_t sectorSize;  ///< 0 means 512.
  uint64_t fileSize;
} PwOpenReply;
VQSM_PIN_SIZE(PwOpenReply, 36);
VQSM_PIN_OFFSET(PwOpenReply, fileSize, 28);

typedef struct PwSetEndOfFileRequest {
  PwRequestHeader header;
  int64_t size;
} PwSetEndOfFileRequest;
VQSM_PIN_SIZE(PwSetEndOfFileRequest, 28);

/// A read, whose position is a multiple of the sector size, or a write, which its data follows.
typedef struct PwTransferRequest {
  PwRequestHeader header;
  uint32_t length;
  uint64_t position;
} PwTransferRequest;
VQSM_PIN_SIZE(PwTransferRequest, 32);
VQSM_PIN_OFFSET(PwTransferRequest, position, 24);

/// The data follows.
typedef struct PwReadReply {
  PwReplyHeader header;
  uint32_t bytesRead;
} PwReadReply;
VQSM_PIN_SIZE(PwReadReply, 28);

typedef struct PwWriteReply {
  PwReplyHeader header;
  uint32_t bytesWritten;
  uint64_t fileSize;
} PwWriteReply;
VQSM_PIN_SIZE(PwWriteReply, 36);
VQSM_PIN_OFFSET(PwWriteReply, fileSize, 28);

/// Opens the shared view. The whole view is the request that starts the channel, and the driver
/// keeps that request pending for as long as it uses the view.
typedef struct PwChannelHeader {
  PwRequestHeader header;
  uint32_t dataSize;  ///< The bytes of the view behind this header.
  uint32_t alignment;
  uint32_t slotCount;
  uint32_t slotStride;
  uint32_t slotDataSize;
  uint32_t logSize;       ///< Of the file-record database's log area.
  uint32_t logSemaphore;  ///< The handle of the semaphore that guards it.
  uint32_t asyncSize;
  uint8_t reserved[48];
} PwChannelHeader;
VQSM_PIN_SIZE(PwChannelHeader, 100);
VQSM_PIN_OFFSET(PwChannelHeader, dataSize, 20);
VQSM_PIN_OFFSET(PwChannelHeader, logSize, 40);
VQSM_PIN_OFFSET(PwChannelHeader, asyncSize, 48);

/// Where the driver placed the areas, counted from the end of `PwChannelHeader`. An offset of 0
/// means that there is no log area, or no asynchronous area.
typedef struct PwStartChannelReply {
  uint32_t reserved0[2];
  uint32_t status;
  uint32_t reserved12[2];
  uint32_t firstSlotOffset;  ///< Stands where the other replies have their error.
  uint32_t logOffset;
  uint32_t asyncOffset;
  uint8_t reserved32[56];
} PwStartChannelReply;
VQSM_PIN_SIZE(PwStartChannelReply, 88);
VQSM_PIN_OFFSET(PwStartChannelReply, status, 8);
VQSM_PIN_OFFSET(PwStartChannelReply, firstSlotOffset, 20);

/// Both the request and its reply.
typedef struct PwStopChannel {
  PwRequestHeader header;
  uint8_t reserved[64];
} PwStopChannel;
VQSM_PIN_SIZE(PwStopChannel, 84);

typedef struct PwSharedReadRequest {
  PwRequestHeader header;
  uint32_t slotIndex;
  uint32_t length;
  uint64_t position;
  uint8_t reserved[32];
} PwSharedReadRequest;
VQSM_PIN_SIZE(PwSharedReadRequest, 68);
VQSM_PIN_OFFSET(PwSharedReadRequest, position, 28);

typedef struct PwSharedReadReply {
  PwReplyHeader header;
  uint32_t bytesRead;
  uint32_t firstWord;  ///< Of the data; shows that both sides mean the same memory.
  uint32_t flags;
  uint8_t reserved[28];
} PwSharedReadReply;
VQSM_PIN_SIZE(PwSharedReadReply, 64);
VQSM_PIN_OFFSET(PwSharedReadReply, flags, 32);

#pragma pack(pop)
