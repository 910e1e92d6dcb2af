/// The interface between a task and the code that scans for it. Options and decisions come out of
/// it; findings and counts go in.
///
/// An answer given here is that of every task which does not override it. What a task keeps about
/// the current object belongs to one thread; each pool worker has a proxy task of its own.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scanner/model/callback_context.h"
#include "scanner/model/cancel_node.h"
#include "scanner/model/connector.h"
#include "scanner/model/engine_ids.h"
#include "scanner/model/object_scan_request.h"
#include "scanner/model/scan_policy.h"
#include "scanner/model/task_records.h"
#include "vqsm/engine.h"
#include "vqsm/file_access.h"

namespace vqsm {

class BatchItemLatch;
class CPWH_OD_TaskWrap;
class IPluginFileNameHandle;
class PerfTimer;
struct HiveFileHashes;
struct HiveFileKey;

enum class TaskType : uint32_t {
  OnDemand = 0,
  OnAccess = 1,  ///< No class of this library is one.
  SystemScan = 3,
  ZuveQuarantineRestore = 4,
  AvQuarantineRestore = 5,
  Hips = 6,
  Consistency = 7,
  Removal = 8,
  WebTraffic = 9,  ///< No class of this library is one.
};

/// A detection in the current object.
struct TaskReportEntry {
  uint16_t code;  ///< 0 while the object is infected; other values say that it was cleaned.
  uint32_t flags;
  std::string text;
  CPluginDllWrap* plugin;  ///< May be null.
};

/// A message about the current object that came with `VQSM_MESSAGE_SPYWARE`.
struct EngineMessageEntry {
  CPluginDllWrap* plugin;
  std::string text;
  uint16_t code;
  uint32_t flags;
  bool inMember;  ///< The engine was looking at a member of a container.
};

/// How the container scan goes on after it has asked the task.
enum class ContainerStep : uint32_t { Proceed = 1, Stop = 2, TreatAsScanned = 5 };

/// Bits of `GetLookupMask`: the white-list check, and the two kinds of signature check.
inline constexpr uint32_t kLookupWhiteList = 0x1;
inline constexpr uint32_t kLookupSignatureA = 0x2;
inline constexpr uint32_t kLookupSignatureB = 0x4;
inline constexpr uint32_t kEveryLookup = 0x7;
/// Bit of `GetDecisionMode`: an object's reputation may settle it before any engine runs.
inline constexpr uint32_t kDecideByReputation = 0x2;

/// The usual answer of `GetObjectCopyKind`.
inline constexpr uint32_t kCopyWithFileDetails = 2;

/// What a scan event says about its object.
struct ScanEventObject {
  std::string_view name;
  uint32_t reportedMembers;
  ObjectStatus status;
  ObjectKind kind;
  uint32_t flags;  ///< `kEvent*`.
};

class IPWH_TaskWrap {
 public:
  virtual ~IPWH_TaskWrap() = default;

  // ---- Identity ----

  virtual TaskType GetTaskType() const = 0;
  virtual uint32_t GetTaskId() const = 0;
  virtual bool IsOnDemandFamily() const { return false; }
  virtual bool IsHipsFamily() const { return false; }
  /// The on-demand task itself, also when a worker's proxy is asked.
  virtual IPWH_TaskWrap* GetOwnerTask() { return nullptr; }
  virtual CPWH_OD_TaskWrap* GetTaskObject() { return nullptr; }

  // ---- Cancellation and time limits ----

  virtual void Cancel() {}
  virtual bool IsCancelled() const { return false; }
  /// The task's cancel node, if it has one.
  virtual CCancelTask* TaskHookB() const { return nullptr; }
  /// Milliseconds for an object with all its members; 0 for no limit.
  virtual uint32_t GetRequestTimeLimit() const { return 0; }
  /// Milliseconds for one engine call; 0 for no limit.
  virtual uint32_t GetObjectTimeLimit() const = 0;
  virtual void StartObjectTimer() = 0;
  /// A task whose time is up also cancels itself.
  virtual bool IsObjectTimeExceeded() = 0;

  // ---- The thread's identity and memory ----

  virtual HANDLE GetImpersonationToken() const = 0;
  /// With `on`, the thread acts as the task's user. True also for a task without one.
  virtual bool Impersonate(bool on) = 0;
  virtual void RevertImpersonation() = 0;
  virtual void SuspendImpersonation() = 0;
  virtual void ResumeImpersonation() = 0;
  virtual void PrepareThreadTempBuffers() {}

  // ---- Policy ----

  /// An extra that is null stays as it was.
  virtual void ApplyPolicy(const ScanPolicy& policy, const DelegatedScanPolicy* delegated,
                           const SystemEnginePolicy* systemEngine,
                           const HeuristicPolicy* heuristic) = 0;
  virtual uint32_t GetPolicyExtraKind() const = 0;
  virtual uint32_t GetPolicyExtraValue() const = 0;
  virtual bool IsSpecialExtraKind() const = 0;

  // ---- What is scanned ----

  virtual uint32_t GetScanFlags() const { return 0; }
  /// A delegated scan: no exclusions apply, and no file is deleted or cleaned through a copy.
  virtual bool HasScanFlag4000() const { return false; }
  /// The system-scan engines see every object that no file engine detected.
  virtual bool HasScanFlag200000() const = 0;
  /// Engines' spyware messages become system-scan items.
  virtual bool HasScanFlag40000000() const = 0;
  /// The same, and riskware is not left out.
  virtual bool HasScanFlag80000000() const = 0;
  virtual bool ShouldScanPath(std::wstring_view path) const = 0;
  /// True when the named streams of files and folders are scanned.
  virtual bool WantsScanEventRecord() const { return false; }
  /// A lookup-only task: no engine runs.
  virtual bool IsScanSuppressed() const { return false; }
  /// True when object names are used without the long-path prefix, being no paths.
  virtual bool KeepsObjectNameAsGiven() const { return false; }
  virtual bool IsMemoryObject() const { return false; }
  /// True when a locked file may be read from a copy that the system-scan engine makes.
  virtual bool GetRawReadPath() const { return false; }
  /// The pass over the images of running programs, which precedes the task's own targets.
  virtual void EnterFolderListPass() = 0;
  virtual void LeaveFolderListPass() = 0;
  virtual bool IsFolderListPass() const = 0;

  // ---- Hidden objects ----

  virtual bool WantsRootkitScan() const { return false; }
  virtual void BeginHiddenObjectScan() {}
  virtual bool IsHiddenObject() const { return false; }
  /// The rootkit engine's name for how the current object hides; null for none.
  virtual const char* GetHiddenObjectKind() const { return nullptr; }
  /// Posts that name as a detection, for an object in which no engine found anything.
  virtual void ReportHiddenObject() {}
  virtual bool IsRawAccessHiddenObject() const { return false; }
  /// The path through which such an object is opened.
  virtual const wchar_t* UsesRawObjectAccess() const { return nullptr; }

  // ---- Containers ----

  virtual bool IsArchiveScanningEnabled() const = 0;
  virtual bool ScansArchivesAndMailboxes() const { return IsArchiveScanningEnabled(); }
  /// True when a file's named streams are left out.
  virtual bool SkipsContainers() const { return false; }
  /// The file-access library's limit for one container.
  virtual int32_t GetContainerLimit() const { return 0; }
  /// The file-access mode in which containers and members are opened.
  virtual uint32_t IsContainerMemberScan() const { return 0; }
  virtual ContainerStep CheckArchiveNesting(uint32_t depth, uint32_t mailDepth) const = 0;
  /// An object has been opened for the container scan.
  virtual ContainerStep OnContainerEntry(const XioObjectInformation& /*info*/,
                                         uint32_t /*mailDepth*/, FileHandleId /*file*/,
                                         FileHandleId /*parent*/,
                                         EngineCallbackContext& /*context*/) {
    return ContainerStep::Proceed;
  }
  /// A member has been listed; false passes it over.
  virtual bool OnContainerOpened(uint64_t /*memberValue*/) { return true; }
  /// The members are done; false spares the container its own scan.
  virtual bool OnContainerMember() { return true; }
  /// The name of an open object with those of its containers.
  virtual bool GetObjectFullName(FileHandleId file, std::span<char> name) const = 0;

  // ---- Reputation and file records ----

  virtual uint32_t GetLookupMask() const { return 0; }
  virtual uint32_t GetDecisionMode(bool /*topLevel*/) const { return kDecideByReputation; }
  /// True when the reputation may not settle an object before the engines run.
  virtual bool TaskHookI() const { return false; }
  /// True when objects get no file record.
  virtual bool TaskHookL() const { return false; }
  /// True when the object's detections may be reported upstream.
  virtual bool TaskHookZ() const { return true; }
  /// The key under which the object's file record is opened; null for its path.
  virtual const HiveFileKey* GetAuxNameRecord() const { return nullptr; }
  virtual void OnReputationResult(const HiveFileHashes& /*hashes*/) {}
  /// The reputation has settled the object.
  virtual void NotifyDecisionMade() {}
  /// Set while the object may still join its batch's reputation query.
  virtual BatchItemLatch* GetReputationBatch() const { return nullptr; }
  /// Takes the object out of its batch's query.
  virtual void TaskHookW() {}
  /// Lets the object join the query of a batch.
  virtual void TaskHookX(BatchItemLatch* /*latch*/) {}
  /// The reputation pre-check is over.
  virtual void OnEngineFinished() {}
  /// The pre-check has left the object to the engines. A target scan task tells its engine so.
  virtual void OnObjectUnsettled(const ObjectScanRequest& /*request*/,
                                 IPluginFileNameHandle* /*handle*/) {}

  // ---- Which engines run, and how ----

  virtual EngineId GetObjectScanMode() const { return kEveryEngine; }
  virtual bool UsesFileEngines() const = 0;
  /// True for the engines of kind `File`, false for those of kind `AlternateFile`.
  virtual bool AllowsEngineScan() const { return true; }
  virtual bool IsSandboxEnabled() const = 0;
  virtual bool IsAdvancedHeuristicEnabled() const { return false; }
  virtual const char* GetEngineExtraSettings(const CPluginDllWrap& /*plugin*/) const {
    return nullptr;
  }
  /// The engine flags that are withheld from a system-scan engine's scan of one file.
  virtual uint32_t TaskHookM() const { return 0; }
  /// The base flags of a translation by the system-scan engine.
  virtual uint32_t GetResultStatusBase() const { return 0; }
  /// A value that travels in the task's reports: the process id of a HIPS task.
  virtual uint32_t GetExtraEngineFlags() const { return 0; }
  virtual void OnEnginePassesStart(ObjectScanRequest& /*request*/, FileHandleId /*parent*/) {}
  virtual void OnEngineRequest(const CPluginDllWrap& /*plugin*/, uint32_t /*a*/, uint32_t /*b*/,
                               std::string_view /*text*/, std::string_view /*objectName*/) {}
  /// An engine is about to walk the memory of a process. Only a target scan task has a say in it.
  virtual bool AskProcessScan(uint32_t /*processId*/) { return true; }

  // ---- What the engines said about the current object ----

  virtual void PostEngineMessage(bool itemScope, const ObjectScanRequest& request,
                                 CPluginDllWrap* plugin, uint16_t code, uint32_t flags,
                                 std::string_view text) = 0;
  virtual void QueueReport(TaskReportEntry report) = 0;
  virtual const std::deque<TaskReportEntry>& GetReportQueue() const = 0;
  virtual const std::deque<EngineMessageEntry>& GetEngineMessageQueue() const = 0;
  bool HasReports() const { return !GetReportQueue().empty(); }
  const TaskReportEntry& FrontReport() const { return GetReportQueue().front(); }
  const TaskReportEntry& BackReport() const { return GetReportQueue().back(); }
  /// True when the first report is a side item.
  bool FrontReportFlag() const {
    return HasReports() && (FrontReport().flags & VQSM_MESSAGE_SIDE_ITEM);
  }
  bool IsEngineMessageQueueEmpty() const { return GetEngineMessageQueue().empty(); }
  const EngineMessageEntry& FrontEngineMessage() const { return GetEngineMessageQueue().front(); }
  /// False while the last report says that the object is infected.
  virtual bool GetItemScopeFlag() const = 0;
  /// True when the object is infected now: by its last report, or by its system-scan item.
  bool IsItemActionable() const { return !GetItemScopeFlag() || IsItemNotRemoved(); }
  /// Forgets all of this, for the next object.
  virtual void ResetItemState() = 0;
  virtual void ClearItemsFinalized() = 0;
  /// False when the system-scan engine need not be told the object's outcome.
  virtual bool AreItemsFinalized() const = 0;

  // ---- The current object's system-scan item ----

  virtual const SystemScanItemRecord* GetCurrentItem() const = 0;
  virtual void SetCurrentItem(std::unique_ptr<SystemScanItemRecord> item) = 0;
  virtual void SetItemResult(uint32_t result) = 0;
  const SystemScanItemRecord* GetItemRecord() const { return GetCurrentItem(); }
  bool HasCurrentItem() const { return GetCurrentItem() != nullptr; }
  bool HasReportsOrItem() const { return HasReports() || HasCurrentItem(); }
  bool IsItemNotRemoved() const { return HasCurrentItem() && !GetCurrentItem()->removed; }
  bool IsCurrentItemHostsFile() const {
    return HasCurrentItem() && FieldText(GetCurrentItem()->detection.type) == "hostsfile";
  }
  bool IsCurrentItemRiskware() const {
    return HasCurrentItem() && IsRiskwareItem(GetCurrentItem()->detection);
  }
  /// Makes the first engine message the current item, and gives the engine that posted it.
  virtual bool ProcessFrontReport(const ObjectScanRequest& request, CPluginDllWrap*& plugin) = 0;
  /// Queues the item as a report and describes it in the notice.
  virtual void ReportCurrentItem(DetectionNotice& notice, bool& isCookie) = 0;
  /// True when the connector is asked about each item before it is cleaned.
  virtual bool UsesItemDecision() const { return false; }

  // ---- Deciding the action ----

  /// The action as the request names it.
  virtual ActionCode GetRequestedAction() const = 0;
  /// The action for the current object, unless an action table has a rule for it.
  virtual ActionCode GetDefaultAction() const = 0;
  /// The action for an object in which only a system-scan engine found something.
  virtual ActionCode GetForcedAction() const { return ActionCode::None; }
  virtual bool UsesActionTable() const { return true; }
  /// An action that the task decides by itself, ahead of the tables.
  virtual std::optional<ActionCode> QueryObjectDecision(LocationClass /*location*/,
                                                        bool /*systemWide*/) {
    return std::nullopt;
  }
  /// The action that the policy's check for updated engines imposes, if any.
  virtual std::optional<ActionCode> CheckEnginesUpdated(bool systemWide) = 0;
  /// A secondary action that the task decides by itself, ahead of the tables.
  virtual std::optional<ActionCode> SetKeepAlive() { return std::nullopt; }
  virtual void SetDecisionValue(uint32_t value) = 0;
  virtual bool ShouldQuarantineAsSecondaryAction(const ObjectScanRequest& request) = 0;
  /// True when the task has the last word on a report's follow-up code and permission flags.
  virtual bool OverrideAction(bool /*local*/, bool /*member*/, uint32_t& /*followUpCode*/,
                              uint32_t& /*permissionFlags*/) {
    return false;
  }

  // ---- Cleaning and acting ----

  virtual bool AllowsCleaning() const { return true; }
  /// True when the system-scan engine is consulted about actions.
  virtual bool AllowsAction() const { return true; }
  virtual bool ShouldResetAttributesBeforeDelete() const { return true; }
  virtual bool KillsInfectedProcesses() const { return false; }
  /// The process to terminate when the request lists none; 0 for none.
  virtual uint32_t TaskHookP() const { return 0; }
  /// True when the task has disinfected an object so far.
  virtual bool TaskHookY() const { return false; }
  /// True when the system-scan engine also hears of detections that were only reported.
  virtual bool OnBeforeObjectAction() const { return false; }
  virtual void BeginObjectActions() {}
  virtual void OnCleanAttempt() {}
  virtual void OnActionStep() {}
  virtual void OnObjectActionResult(bool /*acting*/) {}
  /// The object has been closed for its removal by the system-scan engine.
  virtual void NotifyObjectDone() {}

  // ---- The copy that is taken before cleaning ----

  virtual bool KeepsCopyBeforeClean() const = 0;
  /// True when the object is meant for quarantine, so that no file action follows.
  virtual bool GetItemCopyFlag() const = 0;
  virtual bool WantsObjectCopy() const { return false; }
  /// 1 and 2 add the file's name, rights and times to the copy.
  virtual uint32_t GetObjectCopyKind() const = 0;
  /// A task that gives the object's size also gives its content.
  virtual std::optional<uint32_t> GetObjectSizeOverride() const { return std::nullopt; }
  virtual bool ReadObjectOverride(std::span<std::byte> /*content*/) { return false; }

  // ---- For a task that reaches its files by other means than their paths ----

  /// The path that stands for the object's file then; null for a task without such a hook.
  virtual const wchar_t* HasFileOperationHook() const { return nullptr; }
  virtual bool IsFileOperationHookReady() const { return false; }
  /// Deletes `path`, or moves it when there is a target. True when that is done.
  virtual bool RunFileOperationHook(std::wstring_view /*path*/, std::wstring_view /*target*/,
                                    DWORD& /*error*/) {
    return false;
  }
  /// True when the hooked object lies on a local fixed drive.
  virtual bool IsHookedObject() const { return false; }
  /// True when an engine could open the hooked object for cleaning.
  virtual bool IsCleanHooked() const { return false; }
  /// True when the hooked object's security descriptor may be read.
  virtual bool GetSecurityHook1() const { return false; }
  /// True when the task itself has deleted this member, in a delegated scan.
  virtual bool IsActionHooked(FileHandleId /*member*/) { return false; }

  // ---- Counting and reporting ----

  virtual void MarkScanIncomplete() = 0;
  virtual bool IsScanIncomplete() const = 0;
  virtual void MarkEngineError() = 0;
  virtual bool HasEngineError() const = 0;
  /// An engine kept asking for repeats: the object counts as merely reported.
  virtual void ResetObjectResult(ObjectScanRequest& request) = 0;
  /// A detection; `isItem` when it is a system-scan item.
  virtual void CountObject(const ObjectScanRequest& /*request*/, bool /*isItem*/) {}
  virtual void CountDisinfectSuccess(const ObjectScanRequest& /*request*/) {}
  /// A deletion.
  virtual void CountAction4Success(const ObjectScanRequest& /*request*/) {}
  /// A renaming.
  virtual void CountAction6Success(const ObjectScanRequest& /*request*/) {}
  virtual void CountObjectFailure() {}
  virtual void MergeStatistics(const TaskStatistics& /*more*/) {}
  /// From now on the task counts nothing.
  virtual void SuppressStatistics() = 0;
  /// From now on the announcement of a detection is decided although the task has an id.
  virtual void Mark() = 0;
  virtual bool IsMarked() const = 0;
  /// The existence flags of the object whose item is being reported.
  virtual uint32_t GetAuxValue() const = 0;
  virtual void SetAuxValue(uint32_t value) = 0;
  virtual void LogScanActivity(const PerfTimer& /*timer*/, const FileRecordRef& /*record*/) {}
  /// The container scan has finished an object or one of its members.
  virtual bool OnObjectScanned(CPWHConnector& connector, ObjectScanRequest& request) = 0;
  /// An object is finished; the task tells the host as much as it sees fit.
  virtual bool ReportObjectResult(CPWHConnector& connector, ObjectScanRequest& request) = 0;
  virtual bool SendScanEvent(CPWHConnector& /*connector*/, const ScanEventObject& /*object*/) {
    return true;
  }

  // ---- When the last white-list check and the last engine call began and ended ----

  virtual uint32_t GetWhiteListCheckStartTick() const = 0;
  virtual uint32_t GetWhiteListCheckEndTick() const = 0;
  virtual uint32_t GetEngineScanStartTick() const = 0;
  virtual uint32_t GetEngineScanEndTick() const = 0;
  virtual void SetWhiteListCheckStartTick(uint32_t tick) = 0;
  virtual void SetWhiteListCheckEndTick(uint32_t tick) = 0;
  virtual void SetEngineScanStartTick(uint32_t tick) = 0;
  virtual void SetEngineScanEndTick(uint32_t tick) = 0;

  // ---- What tasks can answer, but no stage of this library asks; none decides anything ----

  /// True for a target scan task.
  virtual bool TaskHookC() const { return false; }
  /// False for a target scan task.
  virtual bool TaskHookD() const { return true; }
  /// True for a task that only looks up, for a HIPS task and where `TaskHookI` holds.
  virtual bool TaskHookG() const { return false; }
  /// True for the on-demand family.
  virtual bool TaskHookH() const { return false; }
  /// True for a HIPS task.
  virtual bool TaskHookN() const { return false; }
  /// The thread that a HIPS task scans for.
  virtual uint32_t TaskHookR() const { return 0; }
  /// True for a target scan task.
  virtual bool TaskHookU() const { return false; }
  /// The buffer of a HIPS task; each call gives half as much of it as the one before.
  virtual std::span<const std::byte> TaskHookV() { return {}; }
  // No task overrides the rest.
  virtual void TaskHookA() {}
  virtual bool TaskHookE() const { return false; }
  virtual bool TaskHookF() const { return true; }
  virtual bool TaskHookJ() const { return false; }
  virtual bool TaskHookK() const { return false; }
  virtual bool TaskHookO() const { return false; }
  virtual bool TaskHookQ() const { return false; }
  virtual bool TaskHookS() const { return false; }
  virtual bool TaskHookT() const { return false; }
  virtual bool IsSizeCheckHooked() const { return false; }
  virtual bool GetSecurityHook2() const { return false; }
  virtual int32_t GetOnAccessContext1() const { return -1; }
  virtual int32_t GetOnAccessContext2() const { return -1; }
};

}  // namespace vqsm
