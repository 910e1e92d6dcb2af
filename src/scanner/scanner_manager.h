/// The one object that owns what a scan needs: the engines, the running tasks, the policy and the
/// action tables. The host's thread initialises it, loads the engines and uninitialises it while no
/// task runs; in between, any number of threads may run and cancel tasks.
///
/// Each group of operations below is defined in the file that its heading names.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_host.h"
#include "engines/plugin_dll_wrap.h"
#include "host/util/critical_section.h"
#include "host/util/function_ref.h"
#include "host/util/safe_list.h"
#include "host/util/timed_mutex.h"
#include "objectio/alternate_copy.h"
#include "objectio/directory_walker.h"
#include "records/reputation/reputation_checker.h"
#include "scanner/exclusions.h"
#include "scanner/model/callback_ids.h"
#include "scanner/model/task.h"
#include "scanner/model/task_request.h"
#include "scanner/model/thread_scan_context.h"
#include "scanner/pipeline/action_tables.h"
#include "scanner/pipeline/scanned_object.h"
#include "scanner/tasks/on_demand_task.h"
#include "scanner/web_traffic_files.h"
#include "vqsm/system_engine.h"

namespace vqsm {

class CConsistencyTask;
class CAVQuarantineRestoreTask;
class CPluginFileNameHandle;
class CPolicyZNAPluginsTable;
class CXiolibCallbackList;
class CZUVEQuarantineRestoreTask;
class CZUVESystemScanTask;
class KmtPlugin;
struct ContainerScan;
struct OpenedObject;
struct PluginPolicyEntry;
struct SystemWideVerdict;
struct TargetScanRequest;

/// What `ScanObject` leaves to its caller.
struct ObjectScanOutcome {
  /// True when the caller is to hand the request to the task's `ReportObjectResult`.
  bool NeedsReport() const {
    return report && result != ScanResult::NotHandled && result != ScanResult::Skipped;
  }

  ScanResult result;
  bool report;
};

/// How an engine pass goes on after the cleaning step.
enum class CleaningVerdict { NextEngine, ScanAgain, Stop };

/// What became of a detected object.
struct ActionOutcome {
  ActionCode action = ActionCode::None;
  bool succeeded = false;
  bool removedBySystemEngine = false;
  uint32_t itemResult = 0;  ///< The id in the quarantine of what that removal stored.
};

/// The manager's settings for its tasks, which its policy lock guards.
struct ManagerPolicy {
  PolicySet scan;
  SystemScanOptions systemScanOptions;
  ExclusionList taskExclusions;
  ExclusionList folderListExclusions;
};

class CScannerManager final : public IEngineHost, public IAlternateCopySource, Pinned {
 public:
  // ---- scanner_manager.cpp ----

  /// Selects standalone mode, and makes `connector` the one that every task reports to.
  explicit CScannerManager(CPWHConnector& connector);
  ~CScannerManager();

  bool Initialize();
  /// Waits about two seconds for tasks that still run. False when one outlasts that: it is then
  /// cancelled and the idle engines are unloaded, but all else is left for it to use.
  bool Uninitialize();

  HANDLE GetStopEvent() const;
  CFileReputationChecker& ReputationChecker() { return reputationChecker_; }
  /// Runs `use` under the policy lock.
  void WithPolicy(FunctionRef<void(ManagerPolicy&)> use);
  void SetActionTables(const ActionRuleTables& tables);

  uint32_t RegisterEngineCallbackContext(EngineCallbackContext& context) override;
  EngineCallbackContext* FindEngineCallbackContext(uint32_t id) override;
  void UnregisterEngineCallbackContext(uint32_t id) override;

  // ---- engine_loading.cpp ----

  /// True when every record was handled. Only a manager's first call can answer so.
  bool LoadEngines(std::span<const EngineLoadRecord> records);

  CPluginDllWrap* FindPlugin(EngineId id) override;
  std::optional<PluginKind> GetPluginKind(EngineId id);
  /// The engine after `previous`, or the first for null. Holds the list's lock only for the step.
  CPluginDllWrap* NextEngine(const CPluginDllWrap* previous);
  /// The system-scan engine while it is initialised, else null.
  KmtPlugin* SystemScanPlugin() const;

  // ---- task_runner.cpp ----

  /// Runs a task to its end on the calling thread. False when it could not be taken for lack of
  /// memory; a request that no task can be built from is taken, and ends without any report.
  /// `announce` is called first of all, as soon as the task can be cancelled.
  bool ScanTask(TaskKind kind, const ScanTaskRequest& request, FunctionRef<void()> announce);
  bool ScanTask(TaskKind kind, const ScanTaskRequest& request) {
    return ScanTask(kind, request, [] {});
  }
  void CancelTask(uint32_t taskId);

  // ---- on_demand_driver.cpp ----

  /// Scans the task's targets and sends its end report.
  void RunOnDemandScan(CPWH_OD_TaskWrap& task);
  void ApplyPolicyOnce(CPWH_OD_TaskWrap& task);
  /// Scans and reports one file, on the walking thread or on a worker.
  void ScanOnePath(const std::wstring& path, std::span<const uint32_t> processIds,
                   IPWH_TaskWrap& task, uint64_t size);
  /// Reports a file or folder that could not be scanned at all, as a failure.
  void ReportUnscannedPath(const std::wstring& path, IPWH_TaskWrap& task);

  // ---- folder_list_pass.cpp ----

  /// Scans the images of the running programs, unless another task is doing so.
  void ScanFolderList(CPWH_OD_TaskWrap& task);

  // ---- hidden_object_pass.cpp ----

  void RunHiddenObjectPass(CPWH_OD_TaskWrap& task);

  // ---- system_scans.cpp ----

  // Each runs its task and sends the end report.
  void RunZuveSystemScan(CZUVESystemScanTask& task);
  void RunZuveQuarantineRestore(CZUVEQuarantineRestoreTask& task);
  void RunAvQuarantineRestore(CAVQuarantineRestoreTask& task);
  void RunConsistencyScan(CConsistencyTask& task);

  std::optional<std::wstring> AcquireAlternateCopy(const std::wstring& path) override;
  void ReleaseAlternateCopy(const std::wstring& copy) override;

  // ---- target_scans.cpp ----

  // The scans that the system-scan engine asks for. Each tells its results to the callback.
  void RunKmtTargetScan(const TargetScanRequest& request);
  /// Does nothing without the catalogue engine.
  void ScanProcessMemoryForKmt(uint32_t requestFlags, KmtResultCallback callback,
                               void* callbackContext);

  // ---- system_removal.cpp ----

  /// Removes the task's target if an earlier scan locked it as system-wide, and ends the task.
  /// False, doing nothing, for any other target.
  bool RunPreScanRemoval(CPWH_OD_TaskWrap& task);
  /// Lets the system-scan engine remove what the task's first report names. Fills the outcome's
  /// `itemResult` and, with what the engine did, its `action`.
  bool RemoveThroughSystemEngine(IPWH_TaskWrap& task, ObjectScanRequest& request, ActionCode action,
                                 bool itemScope, ActionOutcome& outcome);
  /// Leaves a system-wide detection to the connector. True when that has taken its removal over.
  bool RunSingleEntryFromReport(IPWH_TaskWrap& task, ObjectScanRequest& request, ActionCode action,
                                ActionOutcome& outcome);

  // ---- pipeline/object_scan.cpp ----

  /// Takes the context's object from opening to closing.
  ObjectScanOutcome ScanObject(EngineId selector, EngineCallbackContext& context);

  // ---- pipeline/alternate_streams.cpp ----

  /// Adds one entry for each named stream of a file or folder.
  bool ListAlternateStreams(std::wstring_view path, std::vector<DirWalkEntry>& entries);

  // ---- pipeline/reputation_precheck.cpp ----

  DetectionCheck CheckDetectionReputation(EngineCallbackContext& context) override;

  // ---- pipeline/engine_passes.cpp ----

  /// Runs the engines over an open object, and then the actions.
  ScanResult RunEnginePasses(const ScannedObject& object, EngineId selector);
  void OnEngineStopStatus(IPWH_TaskWrap& task, ObjectScanRequest& request, bool aborted) override;

  // ---- pipeline/boot_records.cpp ----

  /// `drive` is a letter for a boot sector and a BIOS drive number for a master boot record.
  void ScanBootRecord(uint32_t drive, EngineId selector, TargetKind kind, IPWH_TaskWrap* task);

  // ---- pipeline/action_decision.cpp ----

  // Neither answers `ActionCode::ReportOnly`.
  ActionCode DecidePrimaryAction(const ScannedObject& object);
  /// What follows a failed cleaning.
  ActionCode DecideSecondaryAction(const ScannedObject& object);

  // ---- pipeline/cleaning.cpp ----

  /// An engine has just left the object actionable.
  CleaningVerdict RunCleaningStep(const ScannedObject& object, CPluginDllWrap& engine);

  // ---- pipeline/actions.cpp ----

  /// Settles and performs the action for a detected object, and builds its report.
  void ProcessObjectActions(const ScannedObject& object);
  void TerminateDetectedProcesses(ObjectScanRequest& request, IPWH_TaskWrap& task);

  // ---- pipeline/report.cpp ----

  /// Leaves the report and the notice pending in the request, and counts the outcome.
  void BuildDetectionReport(const ActionOutcome& outcome, IPWH_TaskWrap& task,
                            ObjectScanRequest& request, FileHandleId parent);

 private:
  // ---- engine_loading.cpp ----
  void LoadPlugins();
  /// Null for an engine that did not load or initialise.
  CPluginDllWrap* LoadPlugin(PluginPolicyEntry& entry);
  std::unique_ptr<CPluginDllWrap> CreatePluginWrapper(EngineId id, PluginKind kind);
  CPluginDllWrap& ListPlugin(std::unique_ptr<CPluginDllWrap> plugin);
  void ConnectCatalogEngine(CPluginDllWrap& catalogEngine);
  /// The wrappers stay listed, and an engine that is in use stays loaded.
  void UnloadEngines();

  // ---- task_runner.cpp ----
  std::unique_ptr<CPWH_TaskWrap> CreateScanTask(CCancelTask& node, TaskKind kind,
                                                const ScanTaskRequest& request);
  void CancelAllTasks();
  void RunTask(CPWH_TaskWrap& task);
  void RunOnDemandTask(CPWH_OD_TaskWrap& task);

  // ---- on_demand_driver.cpp ----
  // These two are false when the task has failed.
  bool ScanTargets(CPWH_OD_TaskWrap& task, const std::vector<TargetText>& targets);
  bool ScanPathTargets(CPWH_OD_TaskWrap& task, const std::vector<TargetText>& texts);

  // ---- hidden_object_pass.cpp ----
  std::unique_ptr<CPluginDllWrap> CreateRootkitPlugin();

  // ---- system_scans.cpp ----
  std::unique_ptr<KmtPlugin> CreateSystemScanPlugin();

  // ---- pipeline/object_scan.cpp ----
  // These two give none for an object that could not be opened.
  std::optional<ScanResult> ScanWithContainers(EngineId selector, EngineCallbackContext& context);
  std::optional<ScanResult> ScanPlainFile(EngineId selector, EngineCallbackContext& context);

  // ---- pipeline/alternate_streams.cpp ----
  void ScanAlternateStreams(const ScannedObject& file, EngineId selector);
  void ScanStream(const ScannedObject& file, const std::wstring& path, EngineId selector);
  /// Each is a colon and a name. None when another listing holds the mutex for too long.
  std::optional<std::vector<std::wstring>> ListStreamNames(HANDLE file);

  // ---- pipeline/reputation_precheck.cpp ----
  /// True when the object is known to be good, so that no engine need run.
  bool PreCheckReputation(const ScannedObject& object, bool topLevel);

  // ---- pipeline/containers.cpp ----
  /// None for an object that could not be opened.
  std::optional<ScanResult> ScanContainerObject(const ScannedObject& object, ContainerScan scan);
  ScanResult ScanAsOneFile(const ScannedObject& object, EngineId selector);
  void ScanContainerMembers(const ScannedObject& container, const OpenedObject& opened,
                            ContainerScan scan);
  ScanResult ScanContainerItself(const ScannedObject& container, OpenedObject& opened,
                                 const ContainerScan& scan);

  // ---- pipeline/engine_passes.cpp ----
  bool IsEngineInService(const CPluginDllWrap& engine) const;
  ScanResult RunFileEnginePass(const ScannedObject& object, EngineId selector);
  ScanResult RunSystemEnginePass(const ScannedObject& object, EngineId selector);
  CleaningVerdict OnFileEngineDetection(const ScannedObject& object, CPluginDllWrap& engine);
  CleaningVerdict OnSystemEngineDetection(const ScannedObject& object, CPluginDllWrap& engine);

  // ---- pipeline/action_decision.cpp ----
  /// Without a matching rule, one that leaves both actions open.
  ActionRule LookUpActionRule(const IPWH_TaskWrap& task, const ActionKeys& probe);

  // ---- pipeline/cleaning.cpp ----
  /// True when the object is clean now, or will be after a restart. Leaves it open again.
  bool CleanObject(const ScannedObject& object, CPluginDllWrap& engine);
  /// `VQSM_KMT_ADVICE_*` about the task's first report; what the engine does not answer is allowed.
  uint32_t AskSystemEngineForAdvice(const IPWH_TaskWrap& task,
                                    const ObjectScanRequest& request) const;
  void CheckSecondaryActionAllowed(const IPWH_TaskWrap& task, ObjectScanRequest& request) const;

  // ---- pipeline/actions.cpp ----
  ActionCode DecideFinalAction(const ScannedObject& object, ActionCode primary);
  /// True when the engine has taken the object, so that no file action follows.
  bool OfferToSystemEngine(const ScannedObject& object, ActionCode primary,
                           const SystemWideVerdict& verdict, ActionOutcome& outcome);
  void PerformAction(const ScannedObject& object, ActionCode action, bool leftToOthers);

  // ---- State ----

  std::string hostExecutablePath_;
  uint32_t startTick_ = 0;
  std::optional<ThreadScanSlots> threadSlots_;
  CallbackIdRegistry callbackIds_;
  std::unique_ptr<CXiolibCallbackList> fileCallbacks_;
  std::optional<TimedMutex> streamMutex_;  ///< One listing of named streams at a time.
  CFileReputationChecker reputationChecker_;
  CWebTrafficFilesToBeRemoved webTrafficFiles_;

  CriticalSection engineListLock_;
  OwningList<CPluginDllWrap> engines_;
  std::unique_ptr<CPolicyZNAPluginsTable> pluginsTable_;
  uint32_t handledEngines_ = 0;  ///< Loaded or failed, over the manager's life.
  KmtPlugin* systemScanPlugin_ = nullptr;

  CriticalSection cancelListLock_;
  CSafeList<CCancelTask> cancelNodes_;
  std::atomic<int32_t> runningTasks_ = 0;
  std::atomic<bool> folderListPassRunning_ = false;

  CriticalSection policyLock_;
  ManagerPolicy policy_;

  CriticalSection actionTablesLock_;
  ActionRuleTables actionTables_;
};

/// The scanner manager while it exists.
inline CScannerManager* g_scannerManager = nullptr;

}  // namespace vqsm
