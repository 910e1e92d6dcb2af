/// What the rootkit engine exports beside the functions of engine.h; all three are required. It is
/// loaded and initialised for each scan and unloaded after it, and runs one scan at a time.
#pragma once

#include "vqsm/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Given to `NG_StartScan`, and handed back unchanged with every event.
typedef struct NgScanContext {
  uint32_t size;
  // The rest means something only to the host.
  void* plugin;
  void* task;
  uint32_t value;
} NgScanContext;
VQSM_PIN_SIZE(NgScanContext, 16);

/// The callback's first argument. Every other event is ignored.
enum {
  /// A hidden file, which the host scans. `b`: the wide path through which it can be opened, or
  /// null for its own; `d`: the scan's progress, the percent in the low 16 bits and its hundredths
  /// in the high ones. Answers 0 when the scan has been cancelled.
  VQSM_NG_EVENT_HIDDEN_FILE = 3,
  /// Any other hidden object. `a` points to a word of `VQSM_NG_HIDDEN_*`; `b` is not null when the
  /// object has data; `c` is the engine's descriptor of it, whose first word is 0 when only a scan
  /// without files is to count those data; `d`: their size. The host fetches and scans the data,
  /// except a drive's. A drive without data is passed over.
  VQSM_NG_EVENT_HIDDEN_OBJECT = 4,
};

/// What hides. A process whose file hides too is a hidden application.
enum { VQSM_NG_HIDDEN_FILE = 0x1, VQSM_NG_HIDDEN_PROCESS = 0x2, VQSM_NG_HIDDEN_DRIVE = 0x8 };

/// Called from inside `NG_StartScan`, one event at a time. The engine stops when it answers 0.
typedef uint32_t(VQSM_CDECL* NgScanCallback)(uint32_t event, const void* a, const void* b,
                                             const void* c, const wchar_t* path, uint32_t d,
                                             const NgScanContext* context);

/// Whether the task only reports hidden objects, or has an action for them.
enum { VQSM_NG_MODE_REPORT = 0, VQSM_NG_MODE_ACT = 1 };

/// In the flags of `NG_StartScan`, with the setting `QuickNightglassScan`.
enum { VQSM_NG_SCAN_QUICK = 0x10 };

/// `target` and `userToken` may be null.
typedef uint32_t VQSM_CDECL NG_StartScan_t(uint32_t mode, uint32_t flags, const wchar_t* target,
                                           const NgScanContext* context, void* userToken,
                                           NgScanCallback callback);

/// How many bytes more than the announced size the buffer of `NG_GetObjectData` holds.
enum { VQSM_NG_DATA_SLACK = 4096 };

/// `size` is the one that the event announced; `*dataSize` comes in as the same and goes out as the
/// number of bytes written. Answers 0 for success.
typedef uint32_t VQSM_CDECL NG_GetObjectData_t(const void* descriptor, void* buffer, uint32_t size,
                                               uint32_t* dataSize);
/// Never called, so its arguments are the engine's own affair.
typedef uint32_t VQSM_CDECL NG_SetObjectData_t(void);

#ifdef __cplusplus
}
#endif
