/// What a file record keeps for the file's upstream document. Other users of the database read and
/// write these too, so their layout is fixed. Plain values.
#pragma once

#include <array>
#include <cstdint>

#include "scanner/model/scan_result.h"
#include "vqsm/abi.h"

namespace vqsm {

/// The file as it was before anything was done to it. Written once.
struct UpstreamTaskRecord {
  uint32_t taskType;  ///< A `TaskType`; this library always writes 0.
  uint32_t reserved4;
  std::array<uint8_t, 20> sha1;  ///< All zero when it was not known.
  uint32_t reserved28;
  uint64_t fileSize;
  uint32_t filesScanned;
  uint32_t filesDetected;
  wchar_t fileInfo[512];
};
VQSM_PIN_SIZE(UpstreamTaskRecord, 1072);
VQSM_PIN_OFFSET(UpstreamTaskRecord, sha1, 8);
VQSM_PIN_OFFSET(UpstreamTaskRecord, fileSize, 32);
VQSM_PIN_OFFSET(UpstreamTaskRecord, filesScanned, 40);
VQSM_PIN_OFFSET(UpstreamTaskRecord, fileInfo, 48);

/// Bits of `UpstreamDetectionRecord::flags`.
inline constexpr uint32_t kDetectionSystemWide = 0x1;
inline constexpr uint32_t kDetectionActionSucceeded = 0x2;

struct UpstreamDetectionRecord {
  uint32_t flags;
  ActionCode action;
  uint32_t engineId;  ///< 0 when no engine is known.
  LocationClass locationClass;
  char engineName[255];
  char detectionName[255];  ///< As the engine reported it.
  char engineVersion[255];
  char databaseDate[255];
  char databaseVersion[256];
};
VQSM_PIN_SIZE(UpstreamDetectionRecord, 1292);
VQSM_PIN_OFFSET(UpstreamDetectionRecord, engineName, 16);
VQSM_PIN_OFFSET(UpstreamDetectionRecord, detectionName, 271);
VQSM_PIN_OFFSET(UpstreamDetectionRecord, engineVersion, 526);
VQSM_PIN_OFFSET(UpstreamDetectionRecord, databaseDate, 781);
VQSM_PIN_OFFSET(UpstreamDetectionRecord, databaseVersion, 1036);

}  // namespace vqsm
