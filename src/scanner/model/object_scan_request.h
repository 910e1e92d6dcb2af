/// The record in which one object travels through the pipeline. It lives on the stack of the thread
/// that scans the object; the object's named streams and members share it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "scanner/model/scan_result.h"
#include "scanner/model/system_scan_item.h"
#include "vqsm/host_reports.h"

namespace vqsm {

class HiveDbRecord;
struct PreCleanCopy;
using FileRecordRef = std::shared_ptr<HiveDbRecord>;

/// Names the object that the engines look at. A stream or a member has a header of its own.
struct ObjectScanHeader {
  static constexpr uint32_t kMarker = 0x1337;

  uint32_t marker = kMarker;
  const wchar_t* wideName = nullptr;  ///< Not owned. Null for a member and for a boot record.
  const char* memberName = nullptr;   ///< Not owned. A member's name inside its container.
  /// The address of the name that engines get, by which the engine-handle list knows the object.
  const char* key = nullptr;
};

/// Whether the user is told of a detection at once.
enum class Announcement : uint32_t { None = 0, Announce = 1, Silent = 2 };

/// Travels to the connector beside a `DetectionReport`.
struct DetectionNotice {
  Announcement announcement = Announcement::None;
  ObjectStatus objectStatus = ObjectStatus::None;
  uint32_t processesTerminated = 0;
  uint32_t carriesItem = 0;  ///< 1 when the texts describe a system-scan item.
  char itemType[33] = {};
  char itemName[33] = {};
  char itemFamily[65] = {};
  char itemDescription[1041] = {};
};
static_assert(sizeof(DetectionNotice) == 1188);

/// Bits of `ObjectScanRequest::existenceFlags`.
inline constexpr uint32_t kObjectExists = 0x1;
inline constexpr uint32_t kExistenceKnown = 0x80000000;

/// Values of `ObjectScanRequest::originKey`.
inline constexpr int32_t kOriginAny = -1;
inline constexpr int32_t kOriginRunningProgram = 1;
inline constexpr int32_t kOriginSecond = 2;  ///< No task of this library has it.

struct HostObjectName {
  std::string text;
  bool utf8;
};

struct ObjectScanRequest : ObjectScanHeader {
  ObjectScanRequest() = default;
  /// A request for the file at `path`, which must outlive it.
  explicit ObjectScanRequest(const wchar_t* path);

  /// Sets the narrow name: as UTF-8 with the setting `EnableUtf8Alerts`, else as ANSI.
  void SetObjectName(std::wstring_view name);

  /// The narrow name for the host of a task with these scan flags. A UTF-8 name that must become
  /// ANSI and cannot is empty.
  HostObjectName NameForHost(uint32_t scanFlags) const;

  // What the object is.
  ObjectKind objectKind = ObjectKind::None;
  char narrowName[521] = {};  ///< Of the object, stream or member that is being scanned.
  bool utf8Name = false;
  uint64_t objectSize = 0;
  LocationClass locationClass = LocationClass::Unknown;
  ObjectFormat objectFormat = ObjectFormat::Unknown;
  ObjectFormat topLevelFormat = ObjectFormat::Unknown;  ///< Of the outermost object.
  uint32_t linkCount = 0;                               ///< From the disk reader.
  std::span<const uint32_t> processIds;  ///< The processes that run it; the caller's.

  // Where the scan stands.
  bool inStream = false;
  /// The parent that the last engine call was given: above 0, the engine looked at a member.
  FileHandleId engineValue = kNoParent;
  bool engineUnpacking = false;  ///< The engines are to look inside archives themselves.
  bool directRead = false;       ///< A file that is opened now bypasses the read cache.
  bool aborted = false;          ///< Not opened, or an engine failed, timed out or was stopped.
  bool failureCounted = false;   ///< `aborted` has raised the task's failure counter.
  bool engineWithdrew = false;   ///< An engine asked for its detection to be dropped.

  // Reputation.
  FileRecordRef fileRecord;
  bool preCheckDone = false;
  bool settledAtTopLevel = false;  ///< Before the container scan, which was then spared.
  bool offeredUpstream = false;    ///< The outermost object was, while it was still open.
  uint32_t objectType = 0;         ///< CRC-32 of the sliding-buffer engine's type text.
  bool skipMembers = false;        ///< The "reputation word": that engine wants no enumeration.

  // Detection and cleaning.
  bool detected = false;
  bool handled = false;  ///< As `detected`, but it stays set through streams and members.
  ActionResult actionResult = ActionResult::None;
  int32_t originKey = 0;  ///< First key of the action lookup.
  bool copyPossible = false;
  bool cleanedByCopy = false;
  bool copyStep = false;  ///< The disinfection copy was used.
  bool rebootNeeded = false;
  bool secondaryAllowed = false;
  bool secondaryVetoed = false;
  bool processesTerminated = false;
  std::shared_ptr<PreCleanCopy> preCleanCopy;

  // What the system-scan engine made of it.
  bool systemWide = false;
  bool removalFlag = false;  ///< It was handed to that engine for removal.
  char systemWideName[33] = {};

  // What the task reports.
  ObjectStatus objectStatus = ObjectStatus::None;
  uint32_t followUpCode = 0;     ///< `VQSM_FOLLOW_UP_*`.
  uint32_t permissionFlags = 0;  ///< `VQSM_PERMIT_*`.
  uint32_t existenceFlags = 0;
  bool elapsedValid = false;
  uint32_t elapsedMs = 0;
  uint32_t reportedMembers = 0;
  const SystemScanItemRecord* currentItem = nullptr;  ///< The task's, at the time of the report.
  bool reportPending = false;                         ///< The next two wait to be delivered.
  DetectionReport report{};
  DetectionNotice notice;
};

}  // namespace vqsm
