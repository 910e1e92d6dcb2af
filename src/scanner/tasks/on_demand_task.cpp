// The task's options and decisions. Its counters and reports are in on_demand_reports.cpp.

#include "scanner/tasks/on_demand_task.h"

#include "activitylog/file_activity_log.h"
#include "engines/engine_handle_list.h"
#include "engines/nightglass_plugin.h"
#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/bounded_text.h"
#include "host/util/name_matching.h"
#include "host/util/text.h"
#include "objectio/xio_lib.h"
#include "records/hive/hive_db_manager.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

constexpr uint32_t kFirstVersionWithHeuristicPolicy = 0x90000;
constexpr uint32_t kTranslationFlags = VQSM_KMT_QUERY_ON_DEMAND;
constexpr uint32_t kTranslationFlagsOfRunningProgram = 14;
/// The file-access library's kinds of container that are programs whatever their name.
constexpr uint32_t kProgramContainerKinds[] = {5, 13};

/// The first text of the data, which need not be terminated.
std::string_view FirstText(std::span<const char> data) {
  return BoundedText(data.data(), data.size());
}

// The text is converted while the view is open, so the result does not depend on the shared data
// afterwards.
std::wstring ReadExtensions(const SharedDataRef& ref) {
  SharedDataView view(ref);
  return AnsiToWide(FirstText(view.Data()));
}

// An empty block means no list, while a block that starts with an empty text, or a count of 0,
// gives an empty list. The count is an upper limit, and an empty text ends the list sooner.
std::optional<std::vector<TargetText>> ReadTargets(const SharedDataRef& ref, uint32_t count) {
  SharedDataView view(ref);
  std::span<const char> rest = view.Data();
  if (rest.empty()) return std::nullopt;
  std::vector<TargetText> targets;
  while (targets.size() < count && !FirstText(rest).empty()) {
    const std::string_view text = FirstText(rest);
    targets.emplace_back(std::string(text));
    // Steps over the text and its terminator. A last text of 4 characters without a terminator
    // would ask for 5, so the step is cut to the 4 that remain, and the empty rest ends the loop.
    rest = rest.subspan(std::min(text.size() + 1, rest.size()));
  }
  return targets;
}

// Expects a narrow target, the form ReadTargets makes; std::get throws on a wide one.
bool IsFrontEndPath(const TargetText& target) {
  const std::string frontEnd = WideToAnsi(BaseFolderPath(L"vqav32.exe"));
  return !frontEnd.empty() && !StringsDifferNoCaseA(std::get<std::string>(target), frontEnd);
}

bool IsInQuarantineFolder(std::wstring_view path) {
  const EngineHostSettings& settings = GetSettings();
  const std::wstring& folder = settings.quarantineTarFolder;
  // Every path begins with an empty folder.
  return settings.QuarantineTarEnabled != 0 && !folder.empty() && path.size() > folder.size() &&
         StartsWithNoCase(path, folder);
}

// The container's kind is tested first and suffices by itself. After that the rule depends on the
// engine: with a sliding-buffer engine the object's type decides, without one the extension of its
// name.
bool DeservesReputationCheck(const XioObjectInformation& container,
                             const ObjectScanRequest& request, bool withSlidingBuffer) {
  if (std::ranges::count(kProgramContainerKinds, container.kind) != 0) return true;
  if (withSlidingBuffer) return request.objectType == kInstallerObjectType;
  return MatchExtensionListW(FindExtensionW(TextOrEmpty(request.wideName)), kProgramExtensionList);
}

/// Only for what the checks leave in the request and in the file record.
void CheckContainerReputation(CFileReputationChecker& checker, const ReputationSubject& subject) {
  ReputationFindings findings;
  if (checker.HasSlidingBufferEngine()) {
    // Without a sliding-buffer engine the white list is asked first, and a hit there spares the
    // reputation query.
    checker.EvaluateFile(FileState::ContainerMember, subject, /*forced=*/false, findings);
  } else if (!checker.CheckWhiteList(subject, kEveryLookup, findings)) {
    checker.QueryReputation(subject, FileState::ContainerMember, findings);
  }
}

}  // namespace

// Workers reach the task through their proxies, so it must not go away while one still holds a
// slot.
CPWH_OD_TaskWrap::~CPWH_OD_TaskWrap() { WaitForPendingWork(); }

// The order matters: the options must be stored before the targets are read, because targetCount
// limits them, and the task id before the cancel node is bound to it. The task keeps a plain
// pointer to the node, which must outlive it.
bool CPWH_OD_TaskWrap::Initialise(const OnDemandRequest& request, CCancelTask& cancelNode) {
  OwnUserToken(HandleHolder(request.userToken));
  workerSlots_ = std::make_shared<WorkerSlots>(GetSettings().ConcurrentODSFiles);
  // Without usable slots the pointer becomes null, which makes the task scan on its own thread and
  // leaves WaitForPendingWork nothing to wait for.
  if (!workerSlots_->IsUsable()) workerSlots_.reset();
  StartTaskTimer();
  CountPerfEvent();  // Tasks.
  CountPerfEvent();  // On-demand tasks.

  InitialiseSingleObject(request.taskId, request.options);
  cancelNode_ = &cancelNode;
  cancelNode.Bind(taskId_);
  extensionsToScan_ = ReadExtensions(request.extensionsToScan);
  extensionsToExclude_ = ReadExtensions(request.extensionsToExclude);
  targets_ = ReadTargets(request.targets, options_.targetCount);
  // The announced count may be 1 while the list is missing or empty, so both are checked before
  // front() is used. A match also turns archive scanning off for the task.
  targetsOwnFrontEnd_ = options_.targetCount == 1 && targets_ && !targets_->empty() &&
                        IsFrontEndPath(targets_->front());
  return true;
}

void CPWH_OD_TaskWrap::InitialiseSingleObject(uint32_t taskId, const OnDemandOptions& options) {
  taskId_ = taskId;
  options_ = options;
}

std::wstring CPWH_OD_TaskWrap::WidePath(const TargetText& text) const {
  const auto* narrow = std::get_if<std::string>(&text);
  if (!narrow) return std::get<std::wstring>(text);
  if (!HasFlag(VQSM_SCAN_UTF8)) return AnsiToWide(*narrow);
  std::wstring path;
  Utf8ToWide(*narrow, path);
  return path;
}

void CPWH_OD_TaskWrap::WaitWhilePaused() const {
  if (cancelNode_) cancelNode_->WaitWhilePaused();
}

void CPWH_OD_TaskWrap::WaitForPendingWork() const {
  if (workerSlots_) workerSlots_->WaitUntilAllReleased();
}

// A task without a cancel node, such as a single-object one, ignores the call.
void CPWH_OD_TaskWrap::Cancel() {
  if (cancelNode_) cancelNode_->Cancel();
}

// Appends copies to what is already there, so the caller's list need not live on, and a repeated
// call would add the entries again.
void CPWH_OD_TaskWrap::CopyExclusions(const ExclusionList& exclusions) {
  for (const CExcludeObject& entry : exclusions) {
    exclusions_.Append(std::make_unique<CExcludeObject>(entry));
  }
}

bool CPWH_OD_TaskWrap::IsExcluded(std::wstring_view path) const {
  return !HasScanFlag4000() && IsPathExcluded(path, exclusions_);
}

// The extension filter comes first and can reject any path. A delegated task takes the filter's
// switch from the delegated part of the policy, and if it has exclusions, every path that passes
// the filter is accepted here. Other paths must also be outside the exclusions and the quarantine
// folder.
bool CPWH_OD_TaskWrap::ShouldScanPath(std::wstring_view path) const {
  const PolicySet& policy = AppliedPolicy();
  const bool excludesExtensions =
      HasScanFlag4000() ? policy.delegated.excludesExtensions : policy.policy.excludesExtensions;
  if (!PassesExtensionFilter(path, extensionsToScan_, excludesExtensions, extensionsToExclude_,
                             options_.scanAllFiles)) {
    return false;
  }
  if (HasScanFlag4000() && exclusions_.Count() != 0) return true;
  return !IsExcluded(path) && !IsInQuarantineFolder(path);
}

const char* CPWH_OD_TaskWrap::GetHiddenObjectKind() const {
  return hidden_.item ? StealthClassOf(*hidden_.item) : nullptr;
}

void CPWH_OD_TaskWrap::ReportHiddenObject() {
  if (hidden_.item) CNightglassPlugin::ReportRootkitItem(*this, *hidden_.item);
}

uint32_t CPWH_OD_TaskWrap::GetRequestTimeLimit() const {
  return HasScanFlag4000() ? AppliedPolicy().delegated.timeLimitMs : 0;
}

// A delegated task has one limit for both the request and the object; other tasks get 0 for the
// request and the policy's own limit for the object.
uint32_t CPWH_OD_TaskWrap::GetObjectTimeLimit() const {
  return HasScanFlag4000() ? GetRequestTimeLimit() : AppliedPolicy().policy.objectTimeLimitMs;
}

// Checks the reputation of an outermost container during the scan. Anything inside a mail or
// another container, and an object without an open file record, goes on unchecked. The findings do
// not influence the returned step, which is to proceed in each case.
ContainerStep CPWH_OD_TaskWrap::OnContainerEntry(const XioObjectInformation& info,
                                                 uint32_t mailDepth, FileHandleId file,
                                                 FileHandleId parent,
                                                 EngineCallbackContext& context) {
  CFileReputationChecker& checker = g_scannerManager->ReputationChecker();
  if (mailDepth != 0 || parent != kNoParent || !info.isContainer ||
      !IsRecordOpen(context.request->fileRecord) ||
      !DeservesReputationCheck(info, *context.request, checker.HasSlidingBufferEngine())) {
    return ContainerStep::Proceed;
  }
  XioLib& xio = GetXioLib();
  CPluginFileNameHandle* handle = FindEngineObjectHandleByHandleId(file);
  // The engine is in the middle of reading this file, while the check needs it from the start. The
  // position is therefore noted first and restored afterwards; if it can't be told, or the seek to
  // 0 fails, the check is left out.
  const std::optional<uint64_t> position = xio.TellFile(file);
  if (handle && position && xio.SeekFile(file, 0)) {
    CheckContainerReputation(checker, {context, *handle, parent});
    xio.SeekFile(file, static_cast<int64_t>(*position));
  }
  return ContainerStep::Proceed;
}

// The policy's switch counts only from a certain product version on, while the local setting is
// enough by itself at any version.
bool CPWH_OD_TaskWrap::IsAdvancedHeuristicEnabled() const {
  const EngineHostSettings& settings = GetSettings();
  return (AppliedPolicy().heuristic.advancedHeuristic &&
          settings.antiVirusVersion >= kFirstVersionWithHeuristicPolicy) ||
         settings.EnableAdvancedHeuristic != 0;
}

const char* CPWH_OD_TaskWrap::GetEngineExtraSettings(const CPluginDllWrap& plugin) const {
  if (plugin.GetKind() != PluginKind::Sandbox) return nullptr;
  return HasFlag(VQSM_SCAN_FULL_SANDBOX) ? kFullSandboxSettings : "/heur";
}

uint32_t CPWH_OD_TaskWrap::GetResultStatusBase() const {
  return IsFolderListPass() ? kTranslationFlagsOfRunningProgram : kTranslationFlags;
}

void CPWH_OD_TaskWrap::OnEngineRequest(const CPluginDllWrap& plugin, uint32_t /*a*/, uint32_t /*b*/,
                                       std::string_view text, std::string_view /*objectName*/) {
  if (plugin.GetKind() != PluginKind::Sandbox) return;
  const std::wstring message = AnsiToWide(text);
  // The size is in bytes and includes the terminator: a message of 2 characters gives (2 + 1) * 2
  // = 6. The text belongs to the local string, so the pointer is good only until this method
  // returns.
  g_hostConnector->ReportTaskMessage(
      {GetTaskId(), 0, message.c_str(), (message.size() + 1) * sizeof(wchar_t)});
}

// The folder-list pass is tested first, so its policy action holds whatever the request asked for.
// For hidden objects either of the two flags is enough to let the request's action through.
ActionCode CPWH_OD_TaskWrap::GetDefaultAction() const {
  if (IsFolderListPass()) return AppliedPolicy().policy.folderPassAction;
  if (hidden_.active && !HasFlag(VQSM_SCAN_ACT_ON_HIDDEN | VQSM_SCAN_ACT_ON_HIDDEN_TARGET)) {
    return ActionCode::None;
  }
  return options_.defaultAction;
}

// Quarantine also appears as Delete here; GetItemCopyFlag tells the two apart.
ActionCode CPWH_OD_TaskWrap::GetForcedAction() const {
  return HasFlag(VQSM_SCAN_DELETE_ITEMS | VQSM_SCAN_QUARANTINE_ITEMS) ? ActionCode::Delete
                                                                      : ActionCode::None;
}

// An empty result means that nothing is imposed and the usual choice of action stands.
std::optional<ActionCode> CPWH_OD_TaskWrap::QueryObjectDecision(LocationClass location,
                                                                bool systemWide) {
  // The path of such an object does not lead to it, so an action by name could hit something else.
  if (hidden_.active && !hidden_.reachableByName) return ActionCode::None;
  if (IsFolderListPass()) {
    if (const auto imposed = CheckEnginesUpdated(systemWide)) return imposed;
  }
  if (location == LocationClass::LocalFixed || !HasReportsOrItem()) return std::nullopt;
  // What is meant for quarantine is not deleted from a removable or a remote drive.
  const ActionCode action = HasReports() ? GetDefaultAction() : GetForcedAction();
  // An item still in place, on a removable drive and with the quarantine flag for items, gets
  // None. With just the delete flag for items the copy flag is false, and the deletion is not held
  // back here.
  if (action == ActionCode::Delete && GetItemCopyFlag()) return ActionCode::None;
  return std::nullopt;
}

// Reports take precedence: an object with both reports and an item follows the flag for reports
// alone. An item without reports counts only while it has not been removed.
bool CPWH_OD_TaskWrap::IsMeantForQuarantine(const IPWH_TaskWrap& task) {
  if (task.HasReports()) return (task.GetScanFlags() & VQSM_SCAN_QUARANTINE) != 0;
  return task.IsItemNotRemoved() && (task.GetScanFlags() & VQSM_SCAN_QUARANTINE_ITEMS) != 0;
}

void CPWH_OD_TaskWrap::LogScanActivity(const PerfTimer& timer, const FileRecordRef& record) {
  // Tested before the database is asked, so that no lookups are made for an entry that would not
  // be written.
  if (!IsRecordOpen(record) || !GetFalImpl().IsRecording()) return;
  const HiveDbManager& database = GetHiveDbManager();
  HiveFileHashes hashes;
  // The digests of a stale record are those of the file's earlier content.
  if (database.IsRecordCurrent(record)) database.ReadFileHashes(record, hashes);
  std::wstring path;
  database.GetWideStringProperty(record, HiveRecordPropertyId::Path, path);
  GetFalImpl().Log(path.c_str(), timer.ElapsedMs(), Sha1ToHexW(hashes.sha1), /*extra=*/0);
}

}  // namespace vqsm
