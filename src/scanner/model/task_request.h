/// What the scanner manager is asked to run. A request lives until its task has ended. It belongs
/// to the submitter's thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "host/util/handles.h"
#include "scanner/model/engine_ids.h"
#include "scanner/model/scan_result.h"
#include "vqsm/host.h"

namespace vqsm {

/// The host's exports submit only the first two.
enum class TaskKind : uint32_t {
  OnDemand = 0,
  SystemScan = 3,
  ZuveQuarantineRestore = 4,
  AvQuarantineRestore = 5,
  Hips = 6,
  Consistency = 7,
};

/// Data of the submitter that a request refers to.
struct SharedDataRef {
  enum class Kind : uint32_t { Memory = 0, FileMapping = 1 };

  Kind kind = Kind::Memory;
  const void* value = nullptr;  ///< The data, or the handle of their mapping.
  uint32_t size = 0;
};

/// Opens a `SharedDataRef`. A mapping's handle becomes the view's, which closes it.
class SharedDataView {
 public:
  explicit SharedDataView(const SharedDataRef& ref);

  /// Empty when the reference leads nowhere.
  std::span<const char> Data();

 private:
  SharedDataRef ref_;
  CheckedHandle mapping_;
  MappedView view_;
};

struct OnDemandOptions {
  uint32_t targetCount = 1;
  uint32_t scanFlags = 0;  ///< `VQSM_SCAN_*`.
  EngineId engineSelector = kEveryEngine;
  TargetKind targetKind = TargetKind::File;
  ActionCode defaultAction = ActionCode::None;
  bool scanArchives = false;
  bool scanAllFiles = false;
};

struct OnDemandRequest {
  uint32_t taskId = 0;
  HANDLE userToken = nullptr;  ///< Becomes the task's, which closes it.
  SharedDataRef targets{};     ///< `targetCount` terminated texts.
  SharedDataRef extensionsToScan{};
  SharedDataRef extensionsToExclude{};
  OnDemandOptions options{};
};

struct SystemScanRequest {
  static constexpr uint32_t kRefused = 0x1;    ///< In `flags`: no task is built.
  static constexpr uint32_t kEndAtOnce = 0x2;  ///< In `runOption`: the task only reports its end.

  uint32_t taskId = 0;
  HANDLE userToken = nullptr;  ///< Stays the submitter's.
  uint32_t flags = 0;
  uint32_t action = 0;
  EngHostSystemScanParams params{};
  uint8_t engineArea[252] = {};  ///< Zero; the engine gets its address.
  uint32_t engineValue = 0;
  uint32_t extraEngineFlags = 0;
  uint32_t runOption = 0;
};

struct ZuveRestoreRequest {
  uint32_t taskId = 0;
  HANDLE userToken = nullptr;  ///< Stays the submitter's.
  uint32_t quarantineId = 0;
};

struct AvRestoreRequest {
  uint32_t taskId = 0;
  HANDLE userToken = nullptr;  ///< Stays the submitter's.
  const std::byte* data = nullptr;
  uint32_t dataSize = 0;
};

/// One object that the behaviour monitor wants scanned.
struct HipsTaskRequest {
  static constexpr uint32_t kKillProcesses = 0x1;
  static constexpr uint32_t kLookupOnly = 0x8;

  uint32_t taskId = 0;
  uint32_t options = 0;
  uint32_t processId = 0;
  uint32_t threadId = 0;
  EngineId engineSelector = kEveryEngine;
  bool hasPath = false;    ///< The request is refused unless it then brings a path.
  bool hasBuffer = false;  ///< Likewise.
  const wchar_t* path = nullptr;
  bool pathPresent = false;
  const std::byte* buffer = nullptr;
  uint32_t bufferSize = 0;
};

/// The engine is handed pointers into this record.
struct ConsistencyScanRequest {
  uint32_t taskId;
  uint32_t reserved4[3];
  uint32_t kind;
  uint32_t flags;
  // Only for kind 2.
  uint32_t value;
  char shortText[16];
  char longText[320];
};
VQSM_PIN_SIZE(ConsistencyScanRequest, 364);
VQSM_PIN_OFFSET(ConsistencyScanRequest, kind, 16);
VQSM_PIN_OFFSET(ConsistencyScanRequest, shortText, 28);
VQSM_PIN_OFFSET(ConsistencyScanRequest, longText, 44);

using ScanTaskRequest = std::variant<OnDemandRequest, SystemScanRequest, ZuveRestoreRequest,
                                     AvRestoreRequest, HipsTaskRequest, ConsistencyScanRequest>;

}  // namespace vqsm
