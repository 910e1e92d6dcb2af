/// Turns a host's task record into a request of the scanner manager. No state is kept.
#pragma once

#include <optional>

#include "scanner/model/task_request.h"
#include "vqsm/host.h"

namespace vqsm {

struct TranslatedTask {
  TaskKind kind;
  ScanTaskRequest request;  ///< Still without its task id. It refers to the record's texts.
};

/// None for a record that is refused.
std::optional<TranslatedTask> TranslateTask(const EngHostTaskRecord& record);

}  // namespace vqsm
