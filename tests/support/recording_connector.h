/// A connector that keeps every report, for tests that link the library's code. It takes no lock,
/// so it serves one task at a time.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "scanner/model/connector.h"
#include "scanner/tasks/consistency_task.h"
#include "scanner/tasks/current_item.h"
#include "scanner/tasks/hips_task.h"
#include "scanner/tasks/restore_tasks.h"
#include "scanner/tasks/system_scan_task.h"

namespace vqsm::test {

struct RecordingConnector final : DummyConnector {
  HANDLE GetStopEvent() const override { return stopEvent; }
  bool ReportScanEvent(const ScanEventBlock& event, uint32_t) override {
    order += 'E';
    return Keep(events, event);
  }
  bool ReportInfection(const DetectionReport& report, const DetectionNotice&) override {
    order += 'R';
    return Keep(detections, report);
  }
  bool ReportTaskFinished(const ODFinishRecord& end) override {
    order += 'F';
    return Keep(scanEnds, end);
  }
  bool ReportTaskMessage(const TaskMessageRecord& message) override {
    // The text is the caller's only for the call.
    const size_t length = message.text ? message.textBytes / sizeof(wchar_t) : 0;
    taskMessages.push_back({message.taskId, message.reserved, {message.text, length}});
    return true;
  }
  bool ReportHipsEvent(const HipsEventRecord& event) override {
    order += 'H';
    return Keep(messages, event);
  }
  bool ReportSystemScanProgress(const EngHostProgressEvent& event) override {
    return Keep(progress, event);
  }
  bool ReportSystemScanItem(const SystemScanItemBlock& block, uint32_t extraValue) override {
    return Keep(items, block.item) && Keep(extraValues, extraValue);
  }
  bool ReportSystemScanItemAction(const ItemActionRecord& action) override {
    return Keep(actions, action);
  }
  bool ReportSystemScanFinished(const SystemScanEndRecord& end) override { return Keep(ends, end); }
  bool ReportZuveRestoreResult(const ZuveRestoreResultRecord& result) override {
    return Keep(restores, result);
  }
  bool ReportAvRestoreResult(const AvRestoreResultRecord& result) override {
    return Keep(avRestores, result);
  }
  bool ReportSingleEntryResult(const SingleEntryResultRecord& result) override {
    return Keep(singleEntries, result);
  }
  bool ReportConsistencyItem(const ConsistencyItemRecord& item) override {
    for (const ConsistencyText& text : item.texts) {
      const MappedView view(MapViewOfFile(text.section, FILE_MAP_READ, 0, 0, 0));
      consistencyTexts.emplace_back(view ? static_cast<const wchar_t*>(view.Get()) : L"",
                                    text.size / sizeof(wchar_t));
    }
    return Keep(consistencyItems, item);
  }
  bool ReportConsistencyEvent(const ConsistencyEventRecord& event) override {
    return Keep(consistencyEvents, event);
  }

  /// Throws when no on-demand task has ended.
  const ODFinishRecord& LastEnd() const { return scanEnds.at(scanEnds.size() - 1); }

  template <typename Record>
  static bool Keep(std::vector<Record>& records, const Record& record) {
    records.push_back(record);
    return true;
  }

  struct TaskMessage {
    uint32_t taskId;
    uint32_t reserved;
    std::wstring text;  ///< With its terminator.
    bool operator==(const TaskMessage&) const = default;
  };

  HANDLE stopEvent = nullptr;
  /// A letter for each report of an on-demand task: Event, Report, HIPS message, Finished.
  std::string order;
  std::vector<HipsEventRecord> messages;
  std::vector<TaskMessage> taskMessages;
  std::vector<ScanEventBlock> events;
  std::vector<DetectionReport> detections;
  std::vector<ODFinishRecord> scanEnds;
  std::vector<EngHostProgressEvent> progress;
  std::vector<SystemScanItemReport> items;
  std::vector<uint32_t> extraValues;
  std::vector<ItemActionRecord> actions;
  std::vector<SystemScanEndRecord> ends;
  std::vector<ZuveRestoreResultRecord> restores;
  std::vector<AvRestoreResultRecord> avRestores;
  std::vector<SingleEntryResultRecord> singleEntries;
  std::vector<ConsistencyItemRecord> consistencyItems;
  std::vector<std::wstring> consistencyTexts;
  std::vector<ConsistencyEventRecord> consistencyEvents;
};

}  // namespace vqsm::test
