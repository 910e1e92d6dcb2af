/*
 * Runs a requested scan of the system, or of one target, through the callbacks of an engine. Init
 * comes first, as it stores the request and the cancel node; the Fill methods then turn the
 * request into engine parameters and remember the flags in engineFlags_ for item reports. Without
 * removal a finding is reported at once. With removal it is kept, may be quarantined, and is
 * reported when OnItemRemoved tells the outcome. Progress events update the marks that go into
 * item reports, and hold or stop the engine when the task is paused or cancelled.
 */
#include "scanner/tasks/system_scan_task.h"

#include <array>
#include <exception>

#include "host/util/file_system.h"
#include "host/util/os_info.h"
#include "scanner/quarantine/item_store.h"
#include "scanner/tasks/system_scan_reports.h"

namespace vqsm {
namespace {

// The areas of the system that are always looked at, and those that each option switch adds.
constexpr uint32_t kBasicAreas = 0x1A20;
// The entries follow the order of options.switches. With only switches 0 and 6 on, AreasOf gives
// 0x1A20 | 0x1 | 0x2040 = 0x3A61.
constexpr std::array<uint32_t, SystemScanOptions::kSwitchCount> kSwitchedAreas = {
    0x1, 0x2, 0x4, 0x8, 0x100, 0x10, 0x2040, 0x80, 0x400};

constexpr uint32_t kFileScanFlags = VQSM_SE_FLAGS_EVERY_AREA | VQSM_SE_FLAG_SYSTEM_MALWARE;

// Bits of the scan mode.
constexpr auto kFirstGeneration = static_cast<uint32_t>(EngineGeneration::First);
constexpr auto kSecondGeneration = static_cast<uint32_t>(EngineGeneration::Second);
constexpr uint32_t kExtendedMode = 0x4;

uint32_t AreasOf(const SystemScanOptions& options) {
  uint32_t areas = kBasicAreas;
  for (size_t i = 0; i < kSwitchedAreas.size(); ++i) {
    if (options.switches[i]) areas |= kSwitchedAreas[i];
  }
  return areas;
}

/// Room for `size` bytes and a terminator; false when there is not that much.
template <typename Byte>
bool Allocate(std::vector<Byte>& buffer, uint32_t size) {
  // For this size, size + 1 would wrap to 0 and leave the buffer empty.
  if (size == UINT32_MAX) return false;
  try {
    buffer.resize(size + 1);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool CZUVESystemScanTask::Init(const SystemScanRequest& request, CCancelTask& node,
                               const SystemScanOptions& options) {
  request_ = request;
  // The path is read as a C string later, so it must end inside its array whatever the request
  // held.
  std::span(request_.params.targetPath).back() = '\0';
  options_ = options;
  cancelNode_ = &node;
  node.Bind(request.taskId);
  BorrowUserToken(request.userToken);
  return true;
}

uint32_t CZUVESystemScanTask::GetScanMode() const {
  const uint32_t target = request_.params.targetFlags;
  const uint32_t extended = (target & VQSM_SYSTEM_TARGET_EXTENDED) ? kExtendedMode : 0;
  // A targeted request runs one generation, and the extended bit implies the second. Otherwise
  // that bit counts only when both generations are asked for.
  if (IsTargeted()) {
    const bool second = extended || (target & VQSM_SYSTEM_TARGET_SECOND_GENERATION);
    return second ? kSecondGeneration | extended : kFirstGeneration;
  }
  if (request_.extraEngineFlags & VQSM_SYSTEM_ENGINE_BOTH_GENERATIONS) {
    return kFirstGeneration | kSecondGeneration | extended;
  }
  return kFirstGeneration;
}

bool CZUVESystemScanTask::SuspendImpersonationForEngine() {
  if (!g_isVistaOrLater || !IsCallerAdministrator()) return false;
  if (suspension_.emplace().SaveAndRevert()) return true;
  // QuarantineItem takes a set suspension_ as the sign that the thread was reverted, so a failed
  // attempt must leave it empty.
  suspension_.reset();
  return false;
}

bool CZUVESystemScanTask::ScansSystem() const {
  return (request_.params.targetFlags & VQSM_SYSTEM_TARGET_FILE_ONLY) == 0;
}

bool CZUVESystemScanTask::IsTargetFile() const {
  const char* path = request_.params.targetPath;
  return *path != '\0' && GetPathKind(path) == PathKind::File;
}

void CZUVESystemScanTask::FillSystemScanParams(ZnaseScanSystemParams& params) {
  params.action = request_.action;
  params.hostArea = request_.engineArea;
  params.engineValue = request_.engineValue;
  if (IsTargeted()) {
    CopyTruncated(params.targetText, FieldText(request_.params.targetText));
    params.targetValue = request_.params.targetValue;
    params.targetPath = request_.params.targetPath;
    // Of the extra flags only the clean bit reaches a targeted run; an untargeted one gets them
    // all.
    params.engineFlags =
        request_.params.engineFlags | (request_.extraEngineFlags & VQSM_SYSTEM_ENGINE_CLEAN);
  } else {
    params.engineFlags = AreasOf(options_) | request_.extraEngineFlags;
  }
  engineFlags_ = params.engineFlags;
}

void CZUVESystemScanTask::FillFileScanParams(ZnaseScanFileParams& params, bool /*extended*/) {
  params.action = request_.action;
  params.engineFlags = kFileScanFlags;
  if (RemovesItems()) {
    params.path = request_.params.targetPath;
    params.targetValue = request_.params.targetValue;
    params.engineFlags |= request_.params.engineFlags;
  }
  engineFlags_ = params.engineFlags;
}

void CZUVESystemScanTask::KeepItem(const ZnaseItem& item) {
  keptItem_ = item;
  // An id left from the item before would mark this one as quarantined.
  quarantineId_ = 0;
}

bool CZUVESystemScanTask::OnItemFound(const ZnaseItem& item) {
  if (!RemovesItems()) {
    ReportItem(item, /*outcome=*/0);
    return false;
  }
  KeepItem(item);
  return true;
}

void CZUVESystemScanTask::OnItemRemoved(bool removed) {
  if (keptItem_)
    ReportItem(*keptItem_, removed ? VQSM_ITEM_REPORT_REMOVED : VQSM_ITEM_REPORT_FAILED);
}

void CZUVESystemScanTask::ReportItem(const ZnaseItem& item, uint32_t outcome) {
  uint32_t flags = outcome;
  if (quarantineId_ != 0) flags |= VQSM_ITEM_REPORT_QUARANTINED;
  if (markA_) flags |= VQSM_ITEM_REPORT_MARK_A;
  // Mark C outranks mark B: when both a deletion and a failure were counted, only C of the two is
  // sent.
  if (markB_ && !markC_) flags |= VQSM_ITEM_REPORT_MARK_B;
  if (markC_) flags |= VQSM_ITEM_REPORT_MARK_C;
  const SystemScanItemBlock block{
      .taskId = GetTaskId(),
      .item = {.taskId = GetTaskId(),
               .flags = flags,
               .quarantineId = quarantineId_,
               .detection = FillDetectionBlock(item, engineFlags_, IsSecondGenerationEngine())},
  };
  g_hostConnector->ReportSystemScanItem(block, item.extraValue);
}

void CZUVESystemScanTask::OnItemActionEvent(const ZnaseItem& event) {
  g_hostConnector->ReportSystemScanItemAction({.taskId = GetTaskId(), .code = event.actionCode});
}

void CZUVESystemScanTask::UpdateMarks(const SystemScanCounters& counters) {
  // Two of the engine's own counters count as deletions and as failures too.
  constexpr size_t kMoreDeletions = 2;
  constexpr size_t kMoreFailures = 3;
  // The marks are only ever added to here, so one counted failure also shows in the reports of
  // later items.
  markA_ |= counters.disinfectedObjects != 0;
  markB_ |= counters.deletedObjects != 0 || counters.engineCounters[kMoreDeletions] != 0;
  markC_ |= counters.failures != 0 || counters.engineCounters[kMoreFailures] != 0;
}

bool CZUVESystemScanTask::WaitWhilePaused() const {
  if (!cancelNode_->paused) return true;
  const HANDLE events[] = {cancelNode_->event.Get(), g_hostConnector->GetStopEvent()};
  // The stop event may be null and is then left out of the wait. When it is the one that ends the
  // wait, the result is false and OnScanProgress stops the engine.
  const DWORD count = events[1] ? std::size(events) : 1;
  return WaitForMultipleObjects(count, events, /*all*/ FALSE, INFINITE) == WAIT_OBJECT_0;
}

bool CZUVESystemScanTask::OnScanProgress(const ZnaseProgress& event) {
  if (!cancelNode_) return true;
  const SystemScanCounters* counters = CountersOf(event);
  if (counters) UpdateMarks(*counters);
  // The wait comes first, so that a cancellation made during the pause is seen.
  if (!WaitWhilePaused() || cancelNode_->cancelled) return true;

  // Events that the throttle holds back are counted too, so the reported count can jump. An event
  // without an object name is sent whatever the throttle says.
  ++progressCount_;
  if (throttle_.Passes() || TextOrEmpty(event.objectName).empty()) {
    g_hostConnector->ReportSystemScanProgress(
        MakeProgressEvent(GetTaskId(), progressCount_, event, counters));
  }
  return false;
}

bool CZUVESystemScanTask::QuarantinesItems() const {
  return (request_.params.taskFlags & VQSM_SYSTEM_TASK_QUARANTINE) != 0;
}

bool CZUVESystemScanTask::PrepareQuarantineBuffers(const ZnaseItem& item, ZnaseCleanParams& params,
                                                   QuarantineBuffers& buffers) {
  if (!(item.flags & VQSM_ITEM_HAS_QUARANTINE_DATA) || !QuarantinesItems()) return false;
  if (!Allocate(buffers.data, item.quarantineDataSize) ||
      (item.descriptionSize != 0 && !Allocate(buffers.description, item.descriptionSize))) {
    // The data buffer may have been allocated before the description failed; this frees it.
    buffers = {};
    ReportQuarantineFailure(0);
    return false;
  }
  // The engine gets pointers into buffers, which must stay alive and unresized while params is in
  // use. The sizes leave out the extra terminator byte.
  params.quarantineData = buffers.data.data();
  params.quarantineDataSize = item.quarantineDataSize;
  params.description = item.descriptionSize != 0 ? buffers.description.data() : nullptr;
  params.descriptionSize = item.descriptionSize;
  return true;
}

bool CZUVESystemScanTask::QuarantineItem(const ZnaseItem& item, const QuarantineContent& content,
                                         const CPluginDllWrap& plugin) {
  // While the engine runs with impersonation suspended, it is put back just for the store, and the
  // guard reverts it on every way out.
  if (suspension_) RestoreImpersonation(GetImpersonationToken(), /*closeToken=*/false);
  const ScopeExit backToProcess([this] {
    if (suspension_) RevertImpersonation();
  });

  uint32_t error = 0;
  const std::optional<uint32_t> id = StoreQuarantinedItem(item, content, plugin, error);
  quarantineId_ = id.value_or(0);
  if (!id) ReportQuarantineFailure(error);
  return id.has_value();
}

void CZUVESystemScanTask::ReportQuarantineFailure(uint32_t error) {
  const uint32_t code =
      error != 0 ? ItemActionRecord::kQuarantineError : ItemActionRecord::kQuarantineFailed;
  g_hostConnector->ReportSystemScanItemAction({GetTaskId(), code, error});
}

bool CZUVESystemScanTask::ReportEnd(bool failed) {
  // Without Init there is no node; nothing is sent and the result is false.
  return cancelNode_ && g_hostConnector->ReportSystemScanFinished(
                            {GetTaskId(), progressCount_, EndStatus(failed, *cancelNode_)});
}

}  // namespace vqsm
