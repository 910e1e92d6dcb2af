// What an on-demand task counts, and what it tells the connector.

#include <cmath>
#include <utility>

#include "host/util/text.h"
#include "scanner/tasks/current_item.h"
#include "scanner/tasks/on_demand_task.h"

namespace vqsm {
namespace {

constexpr uint16_t kHundred = 100;

bool IsFileOrFolder(const ObjectScanRequest& request) {
  return request.objectKind == ObjectKind::File || request.objectKind == ObjectKind::Folder;
}

}  // namespace

// The gate for single counts: a folder-list pass and a task with suppressed statistics leave the
// counters as they are. The counters are atomic, so workers need no lock here.
void CPWH_OD_TaskWrap::Count(std::atomic<uint32_t>& counter) {
  if (!IsFolderListPass() && !AreStatisticsSuppressed()) ++counter;
}

void CPWH_OD_TaskWrap::CountObject(const ObjectScanRequest& /*request*/, bool isItem) {
  Count(isItem ? counters_.flagged : counters_.counted);
}

void CPWH_OD_TaskWrap::CountDisinfectSuccess(const ObjectScanRequest& /*request*/) {
  Count(counters_.disinfected);
}

// Success on an object of another kind leaves the counter alone; the same goes for renaming below.
void CPWH_OD_TaskWrap::CountAction4Success(const ObjectScanRequest& request) {
  if (IsFileOrFolder(request)) Count(counters_.deleted);
}

void CPWH_OD_TaskWrap::CountAction6Success(const ObjectScanRequest& request) {
  if (IsFileOrFolder(request)) Count(counters_.renamed);
}

// Adds totals that were already gated where they were counted, so Count's test is not repeated.
// The elapsed time is not merged. Callers may already hold reportLock_, so the lock has to be
// re-entrant.
void CPWH_OD_TaskWrap::MergeStatistics(const TaskStatistics& more) {
  const std::lock_guard lock(reportLock_);
  live_.reportedObjects += more.reportedObjects;
  counters_.counted += more.countedObjects;
  counters_.disinfected += more.disinfectedObjects;
  counters_.deleted += more.deletedObjects;
  counters_.renamed += more.renamedObjects;
  live_.mergedOnly += more.mergedOnly;
  counters_.failures += more.failures;
  counters_.flagged += more.flaggedObjects;
  for (size_t i = 0; i < std::size(more.engineCounters); ++i) {
    live_.engineCounters[i] += more.engineCounters[i];
  }
  live_.percent += more.percent;
  live_.hundredths += more.hundredths;
}

// The lock keeps live_ consistent, but workers raise the atomics without it, so the six counters
// may stem from slightly different moments.
TaskStatistics CPWH_OD_TaskWrap::Statistics() const {
  const std::lock_guard lock(reportLock_);
  TaskStatistics statistics = live_;
  statistics.countedObjects = counters_.counted;
  statistics.disinfectedObjects = counters_.disinfected;
  statistics.deletedObjects = counters_.deleted;
  statistics.renamedObjects = counters_.renamed;
  statistics.failures = counters_.failures;
  statistics.flaggedObjects = counters_.flagged;
  return statistics;
}

void CPWH_OD_TaskWrap::BeginHiddenObjectPass() {
  const std::lock_guard lock(reportLock_);
  // EndHiddenObjectPass overwrites the saved statistics, so they are first added back. If one pass
  // reported 3 objects and the next reports 2, the second end saves 5. Each begin therefore needs
  // its own end, or the saved figures are added twice.
  MergeStatistics(hiddenPassStatistics_);  // Of an earlier rootkit engine.
  // Must follow the merge, which also adds the earlier pass's percentage.
  SetProgress(0, 0);
  hidden_.active = true;
}

void CPWH_OD_TaskWrap::SetProgress(uint16_t percent, uint16_t hundredths) {
  const std::lock_guard lock(reportLock_);
  live_.percent = percent;
  live_.hundredths = hundredths;
}

void CPWH_OD_TaskWrap::EndHiddenObjectPass() {
  const std::lock_guard lock(reportLock_);
  // The snapshot has to come before the resets below; ReportFinished reads it at the end of the
  // run. Clearing hidden_ also drops its unowned pointers.
  hiddenPassStatistics_ = Statistics();
  live_ = {};
  counters_.counted = counters_.disinfected = counters_.deleted = 0;
  counters_.renamed = counters_.failures = counters_.flagged = 0;
  hidden_ = {};
}

void CPWH_OD_TaskWrap::UpdateProgress() {
  // During the hidden-object pass the engine sets the progress itself, and an unfinished estimate
  // would give too high a percentage.
  if (hidden_.active || !HasFlag(VQSM_SCAN_PROGRESS_BY_SIZE) || !progress_.estimateComplete) return;
  const uint64_t total = progress_.estimatedBytes;
  // More bytes may be done than were estimated, so the cap keeps the result at 100 or less.
  // Leaving on zero also covers an estimate of zero, which would otherwise be a divisor. With 5 of
  // 8 bytes done the value is 62.5, stored as 62 and 50.
  const uint64_t done = std::min<uint64_t>(progress_.bytesDone, total);
  if (done == 0) return;
  const float percent = static_cast<float>(done) / static_cast<float>(total) * kHundred;
  live_.percent = static_cast<uint16_t>(percent);
  live_.hundredths = static_cast<uint16_t>((percent - std::floor(percent)) * kHundred);
}

bool CPWH_OD_TaskWrap::OnObjectScanned(CPWHConnector& connector, ObjectScanRequest& request) {
  const std::lock_guard lock(reportLock_);
  if (!HasFlag(VQSM_SCAN_REPORT_MEMBERS)) return CPWH_TaskWrap::OnObjectScanned(connector, request);
  // Raised before the report, so that the event's member count includes this object.
  if (!IsFolderListPass()) ++request.reportedMembers;
  return ReportObjectResult(connector, request);
}

bool CPWH_OD_TaskWrap::ReportObjectResult(CPWHConnector& connector, ObjectScanRequest& request) {
  const std::lock_guard lock(reportLock_);
  if (request.currentItem) {
    SetAuxValue(request.existenceFlags);
    ReportItemAsSystemScanItem(connector, *request.currentItem, *this);
  }
  if (request.reportPending && request.notice.carriesItem != 1) {
    connector.ReportInfection(request.report, request.notice);
  }
  // Items and infections of a folder-list pass are reported above, but it adds nothing to the
  // totals and sends no event.
  if (IsFolderListPass()) return true;

  // A hidden object's report may stand for several objects. Taking the count resets it, so with a
  // count of 4 the first report adds 4 and a second one for the same object adds 0.
  live_.reportedObjects += hidden_.active ? std::exchange(hidden_.count, 0) : 1;
  if (request.elapsedValid) live_.elapsedMs = request.elapsedMs;
  UpdateProgress();

  const HostObjectName name = request.NameForHost(GetScanFlags());
  const uint32_t flags =
      (request.elapsedValid ? kEventElapsedValid : 0) | (name.utf8 ? kEventUtf8Name : 0);
  return SendScanEvent(connector, {name.text, request.reportedMembers, request.objectStatus,
                                   request.objectKind, flags});
}

// The lock is held from the snapshot until the connector returns, so events leave one at a time
// and in the order of their totals.
bool CPWH_OD_TaskWrap::SendScanEvent(CPWHConnector& connector, const ScanEventObject& object) {
  const std::lock_guard lock(reportLock_);
  const TaskStatistics statistics = Statistics();
  ScanEventBlock event{
      .taskId = GetTaskId(),
      .objectStatus = object.status,
      .objectKind = object.kind,
      .reportedObjects = statistics.reportedObjects,
      .countedObjects = statistics.countedObjects,
      .disinfectedObjects = statistics.disinfectedObjects,
      .deletedObjects = statistics.deletedObjects,
      .renamedObjects = statistics.renamedObjects,
      .failures = statistics.failures,
      .flaggedObjects = statistics.flaggedObjects,
      .reportedMembers = object.reportedMembers,
      .flags = object.flags | (hidden_.active ? kEventHiddenObject : 0),
      .elapsedMs = statistics.elapsedMs,
      .percent = statistics.percent,
      .hundredths = statistics.hundredths,
  };
  CopyTruncated(event.objectName, object.name);
  return connector.ReportScanEvent(event, sizeof(event));
}

uint32_t CPWH_OD_TaskWrap::LookupResultCode(bool failed) const {
  if (!IsScanSuppressed()) return 0;
  // A lookup is about exactly one object, so none reported, or two, counts as failed. This reads
  // live_ without locking; ReportFinished holds the lock.
  if (failed || live_.reportedObjects != 1) return kLookupFailed;
  return decisionMade_ ? kLookupDecided : kLookupUndecided;
}

void CPWH_OD_TaskWrap::ReportFinished(CPWHConnector& connector, bool failed) {
  if (IsFolderListPass()) return;
  const std::lock_guard lock(reportLock_);
  ODFinishRecord end{.taskId = taskId_,
                     .status = IsCancelled() ? FinishStatus::Cancelled : FinishStatus::Done,
                     .targetKind = GetTargetKind(),
                     .statistics = Statistics(),
                     .resultCode = LookupResultCode(failed)};
  // Failure outranks cancellation: a cancelled run that also failed is reported as failed.
  if (failed) end.status = FinishStatus::Failed;
  // If the task's own scan reported nothing, the hidden-object pass supplies all the statistics.
  // Otherwise just its counted objects are added: with 10 reported and 2 counted by the scan and 1
  // counted by the pass, the record says 10 and 3. The result code was already set from the scan
  // alone.
  if (hiddenPassStatistics_.reportedObjects != 0) {
    if (end.statistics.reportedObjects == 0) {
      end.statistics = hiddenPassStatistics_;
    } else {
      end.statistics.countedObjects += hiddenPassStatistics_.countedObjects;
    }
  }
  connector.ReportTaskFinished(end);
}

}  // namespace vqsm
