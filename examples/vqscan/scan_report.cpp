/*
 * Keeps running totals over all tasks, prints each detection as it arrives and turns the totals
 * into a summary and an exit code. `BeginTask` must come before a task's events, since `AddEvent`
 * works out new failures from the count it last saw. `Finish` reads the totals once the tasks are
 * over.
 */
#include "scan_report.h"

#include <iomanip>
#include <sstream>

#include "console.h"

namespace vqscan {
namespace {

constexpr std::chrono::milliseconds kProgressInterval{100};

std::string Outcome(const DetectionDetails& details, bool wantsAction) {
  const std::string when =
      (details.flags & VQSM_DETECTION_REBOOT_NEEDED) ? " at the next restart" : "";
  switch (details.outcome) {
    case VQSM_OUTCOME_DISINFECTED:
      return "cleaned" + when;
    case VQSM_OUTCOME_DELETED:
      return "deleted" + when;
    case VQSM_OUTCOME_RENAMED:
      return "renamed" + when;
  }
  // Tested before `wantsAction`, so that an archive member left as it was is not called a failed
  // action.
  if (details.objectWord & VQSM_OBJECT_WORD_MEMBER) return "reported; in an archive";
  // The result code would not do: a failed cleaning may fall back to a plain report.
  return wantsAction ? "reported; the action failed" : "reported";
}

}  // namespace

void ScanReport::BeginTask(bool oneAtATime) {
  oneAtATime_ = oneAtATime;
  // Without this reset, a first total of 0 after a task that ended at 2 would wrap the unsigned
  // difference to 4294967294.
  taskFailures_ = 0;
}

void ScanReport::AddEvent(const EngHostScanEvent& event) {
  // Totals of 0, 2 and 2 give 0, 2 and 0 new failures.
  const uint32_t newFailures = event.failures - taskFailures_;
  taskFailures_ = event.failures;
  failed_ += newFailures;
  ++scanned_;
  if (newFailures != 0 && oneAtATime_) {
    PrintError(std::string(event.objectName) + ": could not be scanned, or only in part");
  }
  hasUnnamedFailures_ |= newFailures != 0 && !oneAtATime_;

  // The counters are already updated here, so an event that draws no progress is still counted.
  if (Clock::now() < nextProgress_) return;
  nextProgress_ = Clock::now() + kProgressInterval;
  ShowProgress(Totals());
}

void ScanReport::AddDetection(const DetectionReport& detection) {
  ++detected_;
  const DetectionDetails& details = detection.details;
  PrintLine(std::string(details.objectName) + ": " + details.shortName + " (" +
            Outcome(details, wantsAction_) + ')');
}

void ScanReport::AddFailure(const std::wstring& path, const std::string& reason) {
  ++failed_;
  PrintError(ToUtf8(path) + ": " + reason);
}

ExitCode ScanReport::Finish(bool cancelled) const {
  if (hasUnnamedFailures_) {
    PrintError("some files could not be scanned; --set DisableConcurrentScan=1 names them");
  }
  if (cancelled) PrintError("cancelled; the scan is incomplete");
  PrintLine(Totals());
  // Incomplete outranks detections: three detections and one failure give 2, not 1.
  if (cancelled || failed_ != 0) return ExitCode::Incomplete;
  return detected_ != 0 ? ExitCode::Detections : ExitCode::Clean;
}

std::string ScanReport::Totals() const {
  const std::chrono::duration<double> elapsed = Clock::now() - start_;
  std::ostringstream text;
  text << scanned_ << " scanned, " << detected_ << " detected, " << failed_
       << " could not be scanned, " << std::fixed << std::setprecision(1) << elapsed.count()
       << " s";
  return text.str();
}

}  // namespace vqscan
