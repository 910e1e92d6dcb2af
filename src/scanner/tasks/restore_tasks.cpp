/*
 * Carries a quarantine restore from its request to its reported result. Each Init copies what it
 * needs from the request; result_ stays NotRestored until SetResult changes it, and ReportResult
 * sends it through the connector.
 */
#include "scanner/tasks/restore_tasks.h"

#include <cstring>
#include <optional>
#include <utility>

#include "scanner/quarantine/item_store.h"

namespace vqsm {
namespace {

// A file engine's item begins with a word and a byte of flags.
constexpr size_t kFlagsOffset = sizeof(uint32_t);
constexpr std::byte kItemFlag{0x1};

}  // namespace

bool CZUVEQuarantineRestoreTask::Init(const ZuveRestoreRequest& request) {
  taskId_ = request.taskId;
  quarantineId_ = request.quarantineId;
  BorrowUserToken(request.userToken);
  return true;
}

bool CZUVEQuarantineRestoreTask::LoadQuarantineObject() {
  std::optional<QuarantinedItem> item = LoadQuarantinedItem(quarantineId_);
  if (!item) return false;
  engineId_ = item->engineId;
  data_ = std::move(item->data);
  return true;
}

bool CZUVEQuarantineRestoreTask::ReportResult(CPWHConnector& connector, bool failed) {
  // A failed run reports NotRestored even when result_ was already set to Restored.
  return connector.ReportZuveRestoreResult(
      {taskId_, quarantineId_, failed ? RestoreResult::NotRestored : result_});
}

bool CAVQuarantineRestoreTask::Init(const AvRestoreRequest& request) {
  // At least five bytes are needed: a four-byte word and the flags byte at offset 4. ReportResult
  // reads both without checking again.
  if (!request.data || request.dataSize <= kFlagsOffset) return false;
  taskId_ = request.taskId;
  data_.assign(request.data, request.data + request.dataSize);
  BorrowUserToken(request.userToken);
  return true;
}

bool CAVQuarantineRestoreTask::ReportResult(CPWHConnector& connector, bool /*failed*/) {
  // The item's flag bit counts only after a restore; otherwise flag is false whatever the data
  // holds.
  AvRestoreResultRecord record{
      .taskId = taskId_,
      .flag = result_ == RestoreResult::Restored && (data_[kFlagsOffset] & kItemFlag) == kItemFlag,
      .result = result_,
  };
  std::memcpy(&record.firstWord, data_.data(), sizeof(record.firstWord));
  return connector.ReportAvRestoreResult(record);
}

}  // namespace vqsm
