#include "host/controller.h"

#include <cstring>
#include <string_view>

#include "host/settings/settings.h"
#include "host/task_translation.h"
#include "host/util/bounded_text.h"
#include "host/util/os_info.h"
#include "objectio/minifilter/minifilter_service.h"
#include "objectio/xio_lib.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

constexpr uint32_t kTaskNotTaken = 1;
constexpr uint32_t kScanEventVersion = 256;

/// A host's record with every byte zero, also those that only another member of a union covers.
template <typename Record>
Record Zeroed() {
  Record record;
  std::memset(&record, 0, sizeof(record));
  return record;
}

void FillScanEvent(const ScanEventBlock& block, EngHostScanEvent& event) {
  event.type = VQSM_EVENT_OBJECT_SCANNED;
  event.size = sizeof(event) - offsetof(EngHostScanEvent, size);
  event.version = kScanEventVersion;
  event.taskId = block.taskId;
  event.objectKind = static_cast<uint32_t>(block.objectKind);
  event.reportedObjects = block.reportedObjects;
  event.countedObjects = block.countedObjects;
  event.disinfectedObjects = block.disinfectedObjects;
  event.deletedObjects = block.deletedObjects;
  event.renamedObjects = block.renamedObjects;
  event.reportedMembers = block.reportedMembers;
  event.failures = block.failures;
  event.flaggedObjects = block.flaggedObjects;
  std::string_view name = FieldText(block.objectName);
  if (block.flags & kEventUtf8Name) name = WholeUtf8Prefix(name, sizeof(event.objectName) - 1);
  CopyTruncated(event.objectName, name);
}

}  // namespace

EngineHostController::EngineHostController() : manager_(std::make_unique<CScannerManager>(*this)) {}

EngineHostController::~EngineHostController() = default;

bool EngineHostController::Initialize(const EngHostCallbackTable* table, TableVersion version) {
  if (table_ || uninitialized_ || !table) return false;
  InitOsVersionFlags();
  BindOptionalSystemFunctions();
  table_ = table;
  GetXioLib().Initialize();
  ready_ = manager_->Initialize();
  if (ready_) tableVersion_ = version;
  return ready_;
}

bool EngineHostController::LoadEngines(const EngineLoadRecord* records, uint32_t count) {
  if (!table_ || (!records && count != 0)) return false;
  manager_->SetActionTables(BuiltInActionRules());
  return manager_->LoadEngines({records, count});
}

bool EngineHostController::SetNumericSetting(const char* name, uint32_t value) {
  if (!name) return false;
  if (std::string_view(name) != VQSM_SETTING_UPDATE_MINIFILTER) {
    return GetSettings().SetNumericSetting(name, value);
  }
  ApplyStandaloneMinifilterSettings();
  return true;
}

bool EngineHostController::ScanTask(const EngHostTaskRecord* record, void* hostContext) {
  if (!ready_ || !record) return false;
  std::optional<TranslatedTask> task = TranslateTask(*record);
  if (!task) return false;

  const uint32_t taskId = AddTask(hostContext);
  const ScopeExit forgetTask([&] { RemoveTask(taskId); });
  std::visit([&](auto& request) { request.taskId = taskId; }, task->request);

  // The host may cancel as soon as it knows the id, so the manager must know the task by then.
  const auto announce = [&] {
    if (const auto started = Callbacks().OnTaskStarted) started(taskId, hostContext);
  };
  if (!manager_->ScanTask(task->kind, task->request, announce)) {
    Send(Callbacks().OnTaskFailed, taskId, EngHostFailedRecord{taskId, kTaskNotTaken});
  }
  return true;
}

bool EngineHostController::CancelTask(uint32_t taskId) {
  if (!table_) return false;
  manager_->CancelTask(taskId);
  return true;
}

bool EngineHostController::Uninitialize() {
  ready_ = false;
  if (!table_) return false;
  uninitialized_ = true;
  // The table stays until the manager has waited for tasks that a careless host left running.
  const bool idle = manager_->Uninitialize();
  table_ = nullptr;
  if (!idle) return true;  // What such a task uses goes when the library is unloaded.
  GetXioLib().Unload();
  manager_.reset();
  return true;
}

bool EngineHostController::ReportScanEvent(const ScanEventBlock& event, uint32_t size) {
  if (size != sizeof(event)) return false;
  auto record = Zeroed<EngHostEventRecord>();
  FillScanEvent(event, record.scan);
  return Send(Callbacks().OnTaskEvent, event.taskId, record);
}

bool EngineHostController::ReportSystemScanProgress(const EngHostProgressEvent& progress) {
  EngHostEventRecord record{.progress = progress};
  record.progress.type = VQSM_EVENT_SYSTEM_PROGRESS;
  return Send(Callbacks().OnTaskEvent, progress.taskId, record);
}

bool EngineHostController::ReportInfection(const DetectionReport& report, const DetectionNotice&) {
  auto record = Zeroed<EngHostReportRecord>();
  record.taskId = report.taskId;
  record.type =
      report.details.kind == VQSM_REPORT_KIND_SPECIAL ? VQSM_REPORT_SPECIAL : VQSM_REPORT_DETECTION;
  record.detection = report;
  return SendReport(record, 0);
}

bool EngineHostController::ReportSystemScanItem(const SystemScanItemBlock& item,
                                                uint32_t extraValue) {
  auto record = Zeroed<EngHostReportRecord>();
  record.taskId = item.taskId;
  record.type = VQSM_REPORT_SYSTEM_ITEM;
  record.item = item.item;
  return SendReport(record, extraValue);
}

bool EngineHostController::ReportTaskFinished(const ODFinishRecord& end) {
  SendFinished(end.taskId);
  return true;
}

bool EngineHostController::ReportSystemScanFinished(const SystemScanEndRecord& end) {
  SendFinished(end.taskId);
  return true;
}

const EngHostCallbackTable& EngineHostController::Callbacks() const {
  static constexpr EngHostCallbackTable kNoCallbacks{};
  const EngHostCallbackTable* table = table_;
  return table ? *table : kNoCallbacks;
}

uint32_t EngineHostController::AddTask(void* hostContext) {
  const std::lock_guard lock(taskLock_);
  if (++lastTaskId_ == 0) ++lastTaskId_;
  hostContexts_[lastTaskId_] = hostContext;
  return lastTaskId_;
}

void EngineHostController::RemoveTask(uint32_t taskId) {
  const std::lock_guard lock(taskLock_);
  hostContexts_.erase(taskId);
}

std::optional<void*> EngineHostController::FindHostContext(uint32_t taskId) {
  const std::lock_guard lock(taskLock_);
  const auto found = hostContexts_.find(taskId);
  return found == hostContexts_.end() ? std::nullopt : std::optional(found->second);
}

template <typename Record>
bool EngineHostController::Send(void(VQSM_STDCALL* callback)(const Record*, void*), uint32_t taskId,
                                const Record& record) {
  const std::optional<void*> context = FindHostContext(taskId);
  if (context && callback) callback(&record, *context);
  return context.has_value();
}

bool EngineHostController::SendReport(const EngHostReportRecord& report, uint32_t replyValue) {
  const EngHostCallbackTable& callbacks = Callbacks();
  if (tableVersion_ == TableVersion::First || !callbacks.OnTaskReportEx) {
    return Send(callbacks.OnTaskReport, report.taskId, report);
  }
  const std::optional<void*> context = FindHostContext(report.taskId);
  if (!context) return false;
  EngHostReportReply reply{.size = sizeof(reply), .value = replyValue};
  callbacks.OnTaskReportEx(&report, *context, &reply);
  return true;
}

void EngineHostController::SendFinished(uint32_t taskId) {
  Send(Callbacks().OnTaskFinished, taskId, EngHostFinishedRecord{.taskId = taskId});
}

}  // namespace vqsm
