/// The system-scan engine's check of the system's consistency. A task belongs to the thread that
/// runs it; others reach it only through its cancel node.
#pragma once

#include <windows.h>

#include <array>
#include <cstdint>

#include "engines/system_scan_client.h"
#include "scanner/tasks/base_task.h"
#include "scanner/tasks/progress_throttle.h"

namespace vqsm {

/// Wide text with its terminators, in a section that is open only during the report.
struct ConsistencyText {
  HANDLE section;  ///< Null for an absent text.
  uint32_t size;
};

struct ConsistencyItemRecord {
  uint32_t taskId;
  uint32_t firstValue;
  std::array<ConsistencyText, 12> texts;  ///< In the order of `KmtConsistencyItem`.
  uint32_t lastValue;
};
VQSM_PIN_SIZE(ConsistencyItemRecord, 108);

struct ConsistencyEventRecord {
  enum class Kind : uint32_t { LongTexts = 0, ShortTexts = 1, Values = 2 };

  /// The texts lie one after another in fields of these widths.
  static constexpr std::array<size_t, 9> kLongTextWidths = {16, 32, 32, 32, 256, 256, 32, 32, 32};
  static constexpr std::array<size_t, 4> kShortTextWidths = {16, 32, 256, 256};

  struct Texts {
    uint32_t secondValue;
    char fields[976];
  };

  uint32_t taskId;
  uint32_t reserved;
  Kind kind;
  uint32_t firstValue;
  union {
    Texts texts;
    uint32_t values[128];
  };
};
VQSM_PIN_SIZE(ConsistencyEventRecord, 996);

class CConsistencyTask final : public CPWH_TaskWrap, public IConsistencyClient {
 public:
  CConsistencyTask(const ConsistencyScanRequest& request, CCancelTask& node);

  bool ReportEnd(bool failed);
  CCancelTask* GetCancelNode() const { return &cancelNode_; }

  TaskType GetTaskType() const override { return TaskType::Consistency; }
  uint32_t GetTaskId() const override { return request_.taskId; }
  bool IsSandboxEnabled() const override { return false; }
  uint32_t GetObjectCopyKind() const override { return kCopyWithFileDetails; }
  bool ReportObjectResult(CPWHConnector&, ObjectScanRequest&) override { return true; }

  const ConsistencyScanRequest& GetConsistencyRequest() const override { return request_; }
  void OnConsistencyEvent1(const KmtConsistencyItem& event) override;
  bool OnConsistencyProgress(const ZnaseProgress& event) override;
  void OnConsistencyEvent3(const KmtConsistencyTexts& event) override;
  void OnConsistencyEvent4(const KmtConsistencyTexts& event) override;
  void OnConsistencyEvent5(const KmtConsistencyValues& event) override;

 private:
  ConsistencyEventRecord MakeEventRecord(ConsistencyEventRecord::Kind kind,
                                         uint32_t firstValue) const;
  void ReportTexts(ConsistencyEventRecord::Kind kind, const KmtConsistencyTexts& event,
                   std::span<const size_t> widths) const;

  const ConsistencyScanRequest request_;
  CCancelTask& cancelNode_;
  ProgressThrottle throttle_;
  uint32_t progressCount_ = 0;
};

}  // namespace vqsm
