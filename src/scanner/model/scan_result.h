/// The small vocabularies in which a scan's stages answer one another. Plain values.
#pragma once

#include <cstdint>

#include "vqsm/host.h"

namespace vqsm {

/// How the scan of an object went. A detection is not a result: engines post those to the task.
enum class ScanResult : uint32_t {
  None = 0,  ///< A member that the task does not want scanned.
  Scanned = 1,
  NotHandled = 2,  ///< Nested too deeply, cancelled or out of time.
  Failed = 3,
  Skipped = 6,  ///< By the engine.
};

/// A host may name any value; those without a name here cause no action.
enum class ActionCode : uint32_t {
  None = VQSM_ACTION_NONE,
  Clean = VQSM_ACTION_CLEAN,
  Delete = VQSM_ACTION_DELETE,
  Rename = VQSM_ACTION_RENAME,
  ReportOnly = VQSM_ACTION_REPORT_ONLY,
};

/// A decision knows only one way to do nothing.
constexpr ActionCode WithoutReportOnly(ActionCode action) {
  return action == ActionCode::ReportOnly ? ActionCode::None : action;
}

enum class ActionResult : uint32_t { None = 0, Failed = 1, Succeeded = 2 };

enum class ObjectKind : uint32_t {
  None = 0,
  File = VQSM_OBJECT_FILE,
  Folder = 2,
  BootSector = VQSM_OBJECT_BOOT_SECTOR,
  MasterBootRecord = VQSM_OBJECT_MBR,
};

enum class TargetKind : uint32_t {
  File = VQSM_TARGET_FILE,
  Folder = VQSM_TARGET_FOLDER,
  BootSector = VQSM_TARGET_BOOT_SECTOR,
  MasterBootRecord = VQSM_TARGET_MBR,
};

enum class ObjectStatus : uint32_t {
  None = 0,
  Reported = 1,
  Disinfected = 2,
  Deleted = 4,
  Renamed = 8,
  SideItem = 16,
};

enum class ObjectFormat : int32_t {
  Other = -1,
  Unknown = 0,  ///< Unreadable, or not looked at yet.
  CompoundFile = 1,
  MailStore = 2,
};

enum class LocationClass : uint32_t { Unknown = 0, LocalFixed = 1, Other = 2 };

/// A handle of `XioLib`. A container's handle is the "parent" of its members; an object that lies
/// in no container has `kNoParent`.
using FileHandleId = uint32_t;
inline constexpr FileHandleId kNoParent = 0;

}  // namespace vqsm
