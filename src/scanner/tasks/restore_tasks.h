/// The tasks that take an object out of quarantine. Each belongs to the thread that runs it, and
/// cannot be cancelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scanner/model/task_request.h"
#include "scanner/tasks/base_task.h"

namespace vqsm {

enum class RestoreResult : uint32_t { Restored = 0, NotRestored = 0x10001, NotAvailable = 0x10002 };

struct ZuveRestoreResultRecord {
  uint32_t taskId;
  uint32_t quarantineId;
  RestoreResult status;
};

struct AvRestoreResultRecord {
  uint32_t taskId;
  bool flag;           ///< The item's own, once it is restored.
  uint32_t firstWord;  ///< Of the item's data.
  RestoreResult result;
};

class CQuarantineRestoreTask : public CPWH_TaskWrap {
 public:
  uint32_t GetTaskId() const override { return taskId_; }
  bool HasScanFlag200000() const override { return true; }
  bool IsSandboxEnabled() const override { return false; }
  bool ShouldScanPath(std::wstring_view) const override { return true; }
  bool OnObjectScanned(CPWHConnector&, ObjectScanRequest&) override { return true; }
  bool ReportObjectResult(CPWHConnector&, ObjectScanRequest&) override { return true; }

  void SetResult(RestoreResult result) { result_ = result; }
  virtual bool ReportResult(CPWHConnector& connector, bool failed) = 0;

 protected:
  uint32_t taskId_ = 0;
  RestoreResult result_ = RestoreResult::NotRestored;
  std::vector<std::byte> data_;
};

/// Hands what a system scan quarantined back to the engine that removed it.
class CZUVEQuarantineRestoreTask final : public CQuarantineRestoreTask {
 public:
  bool Init(const ZuveRestoreRequest& request);
  TaskType GetTaskType() const override { return TaskType::ZuveQuarantineRestore; }
  bool ReportResult(CPWHConnector& connector, bool failed) override;

  /// Fills the two below.
  bool LoadQuarantineObject();
  EngineId GetEngineId() const { return engineId_; }
  std::span<std::byte> Data() { return data_; }

 private:
  uint32_t quarantineId_ = 0;
  EngineId engineId_ = 0;
};

/// Stands for the restore of a file engine's item, which this library cannot do.
class CAVQuarantineRestoreTask final : public CQuarantineRestoreTask {
 public:
  /// False for a request without data, or with too few.
  bool Init(const AvRestoreRequest& request);
  TaskType GetTaskType() const override { return TaskType::AvQuarantineRestore; }
  bool ReportResult(CPWHConnector& connector, bool failed) override;
};

}  // namespace vqsm
