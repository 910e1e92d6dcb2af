/*
 * Checks the type of a host's record, refuses on-demand records that break the rules, and copies
 * the fields into the matching request. Texts and targets are passed as pointers, so the record's
 * buffers must outlive the request.
 */
#include "host/task_translation.h"

#include <cstring>

namespace vqsm {
namespace {

// The size includes the terminating zero: "exe" gives 4. The text must not be null.
SharedDataRef RefToText(const char* text) { return {.value = text, .size = std::strlen(text) + 1}; }

// Has to pass before `ToRequest` runs, which measures both extension lists and so needs them
// non-null.
bool IsAcceptable(const EngHostOnDemandTask& task) {
  return task.mustBeOne[0] == 1 && task.mustBeOne[1] == 1 &&
         (task.variant & VQSM_VARIANT_UNSUPPORTED) == 0 && task.extensionsToScan &&
         task.extensionsToExclude;
}

// The two switches are on only for exactly 1; a 2 counts as off.
OnDemandRequest ToRequest(const EngHostOnDemandTask& task) {
  return {
      .targets = {.value = task.targets, .size = task.targetsSize},
      .extensionsToScan = RefToText(task.extensionsToScan),
      .extensionsToExclude = RefToText(task.extensionsToExclude),
      .options = {.scanFlags = task.scanFlags,
                  .engineSelector = task.engineSelector,
                  .targetKind = static_cast<TargetKind>(task.targetKind),
                  .defaultAction = static_cast<ActionCode>(task.defaultAction),
                  .scanArchives = task.scanArchives == 1,
                  .scanAllFiles = task.scanAllFiles == 1},
  };
}

SystemScanRequest ToRequest(const EngHostSystemScanTask& task) {
  return {
      .userToken = task.userToken,
      .action = task.action,
      .params = task.params,
      .engineValue = task.engineValue,
      .extraEngineFlags = task.extraEngineFlags,
  };
}

}  // namespace

// A refused on-demand record falls through to the empty result. System scans are passed on without
// a check of their fields.
std::optional<TranslatedTask> TranslateTask(const EngHostTaskRecord& record) {
  if (record.header.type == VQSM_TASK_ON_DEMAND && IsAcceptable(record.onDemand)) {
    return TranslatedTask{TaskKind::OnDemand, ToRequest(record.onDemand)};
  }
  if (record.header.type == VQSM_TASK_SYSTEM_SCAN) {
    return TranslatedTask{TaskKind::SystemScan, ToRequest(record.systemScan)};
  }
  return std::nullopt;
}

}  // namespace vqsm
