/// The records in which tasks tell the connector how they stand. Plain values.
#pragma once

#include <cstdint>

#include "scanner/model/scan_result.h"
#include "vqsm/abi.h"
#include "vqsm/host_reports.h"

namespace vqsm {

/// The counters of an on-demand task.
struct TaskStatistics {
  uint32_t reportedObjects = 0;
  uint32_t countedObjects = 0;
  uint32_t disinfectedObjects = 0;
  uint32_t deletedObjects = 0;
  uint32_t renamedObjects = 0;
  uint32_t mergedOnly = 0;  ///< Nothing but `MergeStatistics` raises it.
  uint32_t failures = 0;
  uint32_t flaggedObjects = 0;
  uint32_t engineCounters[4] = {};  ///< Merged from a system-scan engine's progress.
  uint32_t elapsedMs = 0;           ///< Of the last reported object.
  uint16_t percent = 0;
  uint16_t hundredths = 0;
};

/// Bits of `ScanEventBlock::flags`.
inline constexpr uint32_t kEventHiddenObject = 0x1;
inline constexpr uint32_t kEventRemovalProgress = 0x2;
inline constexpr uint32_t kEventElapsedValid = 0x4;
inline constexpr uint32_t kEventUtf8Name = 0x8;

/// One finished object. The connector takes it only with its exact size.
struct ScanEventBlock {
  uint32_t taskId;
  ObjectStatus objectStatus;
  uint32_t reserved8;
  ObjectKind objectKind;
  uint32_t reportedObjects;
  uint32_t countedObjects;
  uint32_t disinfectedObjects;
  uint32_t deletedObjects;
  uint32_t renamedObjects;
  uint32_t failures;
  uint32_t flaggedObjects;
  uint32_t reportedMembers;
  uint32_t flags;
  char objectName[520];
  uint32_t reserved572[4];
  uint32_t elapsedMs;
  uint16_t percent;
  uint16_t hundredths;
  uint32_t reserved596[15];
};
VQSM_PIN_SIZE(ScanEventBlock, 656);
VQSM_PIN_OFFSET(ScanEventBlock, objectName, 52);
VQSM_PIN_OFFSET(ScanEventBlock, elapsedMs, 588);

enum class FinishStatus : uint32_t { Done = 0, Cancelled = 1, Failed = 2 };

/// The end of an on-demand task.
struct ODFinishRecord {
  uint32_t taskId = 0;
  FinishStatus status = FinishStatus::Done;
  TargetKind targetKind{};
  TaskStatistics statistics;
  uint32_t percentComplete = 100;
  uint32_t resultCode = 0;  ///< Of a lookup-only task.
};

enum class SystemScanEnd : uint32_t { Done = 1, Failed = 2, Cancelled = 3 };

/// The end of a system scan or a consistency scan.
struct SystemScanEndRecord {
  uint32_t taskId;
  uint32_t progressCount;
  SystemScanEnd status;
};

/// A system-scan engine's finding on its way to the host.
struct SystemScanItemBlock {
  uint32_t taskId;
  uint32_t engineId;  ///< 0 in a system scan.
  SystemScanItemReport item;
};

/// A sandbox engine's text for the host.
struct TaskMessageRecord {
  uint32_t taskId;
  uint32_t reserved;
  const wchar_t* text;
  uint32_t textBytes;  ///< With the terminator.
};

}  // namespace vqsm
