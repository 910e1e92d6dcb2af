/// Turns what the library tells about the tasks into lines, totals and an exit code. Tasks run one
/// after the other and the callbacks of a task never overlap, so nothing here needs a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "vqsm/host_reports.h"

namespace vqscan {

enum class ExitCode { Clean = 0, Detections = 1, Incomplete = 2 };

class ScanReport {
 public:
  explicit ScanReport(bool wantsAction) : wantsAction_(wantsAction) {}

  /// An event has only the task's total of failures. Which object failed can be told from that
  /// only while objects are scanned `oneAtATime`.
  void BeginTask(bool oneAtATime);
  void AddEvent(const EngHostScanEvent& event);
  void AddDetection(const DetectionReport& detection);
  /// Something that the library did not count could not be scanned.
  void AddFailure(const std::wstring& path, const std::string& reason);

  /// Prints the summary.
  ExitCode Finish(bool cancelled) const;

 private:
  using Clock = std::chrono::steady_clock;

  std::string Totals() const;

  const bool wantsAction_;
  const Clock::time_point start_ = Clock::now();
  Clock::time_point nextProgress_;
  uint32_t scanned_ = 0;
  uint32_t detected_ = 0;
  uint32_t failed_ = 0;
  uint32_t taskFailures_ = 0;
  bool oneAtATime_ = false;
  bool hasUnnamedFailures_ = false;
};

}  // namespace vqscan
