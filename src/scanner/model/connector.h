/// The connector through which every task reports to the host's side. Its operations run on the
/// reporting task's threads, and answer whether the report was taken.
#pragma once

#include <windows.h>

#include <cstdint>

#include "scanner/model/object_scan_request.h"
#include "scanner/model/task_records.h"

namespace vqsm {

// Records that never reach a host are defined beside the task that sends them.
struct AvRestoreResultRecord;
struct ConsistencyEventRecord;
struct ConsistencyItemRecord;
struct HipsEventRecord;
struct ItemActionRecord;
struct SingleEntryResultRecord;
struct ZuveRestoreResultRecord;

class CPWHConnector {
 public:
  static constexpr uint32_t kValid = 0x1;

  virtual ~CPWHConnector() = default;

  bool IsValid() const { return (capabilities_ & kValid) != 0; }

  /// An event that ends every wait when the host stops; null when there is none.
  virtual HANDLE GetStopEvent() const = 0;
  virtual bool IsInitialized() const = 0;
  virtual uint32_t QueryEntryOption(HANDLE userToken) = 0;

  virtual bool ReportScanEvent(const ScanEventBlock& event, uint32_t size) = 0;
  virtual bool ReportInfection(const DetectionReport& report, const DetectionNotice& notice) = 0;
  virtual bool ReportTaskMessage(const TaskMessageRecord& message) = 0;
  virtual bool ReportTaskFinished(const ODFinishRecord& end) = 0;

  /// The event's `type` is the connector's to fill.
  virtual bool ReportSystemScanProgress(const EngHostProgressEvent& progress) = 0;
  virtual bool ReportSystemScanItem(const SystemScanItemBlock& item, uint32_t extraValue) = 0;
  virtual bool ReportSystemScanItemAction(const ItemActionRecord& action) = 0;
  virtual bool ReportSystemScanFinished(const SystemScanEndRecord& end) = 0;

  virtual bool ReportZuveRestoreResult(const ZuveRestoreResultRecord& result) = 0;
  virtual bool ReportAvRestoreResult(const AvRestoreResultRecord& result) = 0;
  virtual bool ReportSingleEntryResult(const SingleEntryResultRecord& result) = 0;
  virtual bool ReportHipsEvent(const HipsEventRecord& event) = 0;
  virtual bool ReportConsistencyItem(const ConsistencyItemRecord& item) = 0;
  virtual bool ReportConsistencyEvent(const ConsistencyEventRecord& event) = 0;

 private:
  /// Only `kValid` is ever asked for.
  static constexpr uint32_t kDefaultCapabilities = 0x3;

  uint32_t capabilities_ = kDefaultCapabilities;
};

/// Accepts every report and drops it.
class DummyConnector : public CPWHConnector {
 public:
  HANDLE GetStopEvent() const override { return nullptr; }
  bool IsInitialized() const override { return true; }
  uint32_t QueryEntryOption(HANDLE) override { return 0; }

  bool ReportScanEvent(const ScanEventBlock&, uint32_t) override { return true; }
  bool ReportInfection(const DetectionReport&, const DetectionNotice&) override { return true; }
  bool ReportTaskMessage(const TaskMessageRecord&) override { return true; }
  bool ReportTaskFinished(const ODFinishRecord&) override { return true; }

  bool ReportSystemScanProgress(const EngHostProgressEvent&) override { return true; }
  bool ReportSystemScanItem(const SystemScanItemBlock&, uint32_t) override { return true; }
  bool ReportSystemScanItemAction(const ItemActionRecord&) override { return true; }
  bool ReportSystemScanFinished(const SystemScanEndRecord&) override { return true; }

  bool ReportZuveRestoreResult(const ZuveRestoreResultRecord&) override { return true; }
  bool ReportAvRestoreResult(const AvRestoreResultRecord&) override { return true; }
  bool ReportSingleEntryResult(const SingleEntryResultRecord&) override { return true; }
  bool ReportHipsEvent(const HipsEventRecord&) override { return true; }
  bool ReportConsistencyItem(const ConsistencyItemRecord&) override { return true; }
  bool ReportConsistencyEvent(const ConsistencyEventRecord&) override { return true; }
};

/// The connector that the scanner manager was made with.
inline CPWHConnector* g_hostConnector = nullptr;

}  // namespace vqsm
