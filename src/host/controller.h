/// What stands behind the seven exports, and the connector that turns the tasks' reports into the
/// host's callbacks. The host initialises and uninitialises while no task runs; tasks, cancels and
/// reports come from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "host/util/critical_section.h"
#include "scanner/model/connector.h"
#include "vqsm/host.h"

namespace vqsm {

class CScannerManager;

class EngineHostController final : public DummyConnector, Pinned {
 public:
  enum class TableVersion { First, Second };

  EngineHostController();
  ~EngineHostController() override;

  bool Initialize(const EngHostCallbackTable* table, TableVersion version);
  bool LoadEngines(const EngineLoadRecord* records, uint32_t count);
  static bool SetNumericSetting(const char* name, uint32_t value);
  bool ScanTask(const EngHostTaskRecord* record, void* hostContext);
  bool CancelTask(uint32_t taskId);
  /// For good: there is no second scanner manager.
  bool Uninitialize();

  bool IsInitialized() const override { return ready_; }
  bool ReportScanEvent(const ScanEventBlock& event, uint32_t size) override;
  bool ReportInfection(const DetectionReport& report, const DetectionNotice& notice) override;
  bool ReportTaskFinished(const ODFinishRecord& end) override;
  bool ReportSystemScanProgress(const EngHostProgressEvent& progress) override;
  bool ReportSystemScanItem(const SystemScanItemBlock& item, uint32_t extraValue) override;
  bool ReportSystemScanFinished(const SystemScanEndRecord& end) override;

 private:
  /// Without entries once the host has taken its table back.
  const EngHostCallbackTable& Callbacks() const;
  /// Draws the task's id, under which its reports find the host's context.
  uint32_t AddTask(void* hostContext);
  void RemoveTask(uint32_t taskId);
  std::optional<void*> FindHostContext(uint32_t taskId);

  // Each is false for a task that is not running.
  template <typename Record>
  bool Send(void(VQSM_STDCALL* callback)(const Record*, void*), uint32_t taskId,
            const Record& record);
  bool SendReport(const EngHostReportRecord& report, uint32_t replyValue);
  void SendFinished(uint32_t taskId);

  std::unique_ptr<CScannerManager> manager_;
  std::atomic<const EngHostCallbackTable*> table_ = nullptr;
  TableVersion tableVersion_ = TableVersion::First;
  std::atomic<bool> ready_ = false;
  bool uninitialized_ = false;

  CriticalSection taskLock_;
  uint32_t lastTaskId_ = 1;
  std::map<uint32_t, void*> hostContexts_;
};

}  // namespace vqsm
