/*
 * Hands a record's handle back to its manager at most once and keeps the in-memory values that go
 * with it. The upload state and the requested fields share one attribute map as raw bytes, and
 * their typed accessors go through `SetAttribute` and `GetAttribute`. Both of these refuse once
 * the handle is gone, although the map itself is not emptied.
 */
#include "records/hive/hive_db_record.h"

#include <algorithm>
#include <utility>

#include "host/util/record_bytes.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {

void HiveDbRecord::Complete(uint32_t mode) {
  if (!IsOpen()) return;
  // The handle is zeroed before the call, so the `Close` in the destructor finds nothing to do
  // after a `Commit`.
  manager_.CompleteRecord(std::exchange(handle_, 0), mode);
  writeFlag_ = false;
}

bool HiveDbRecord::SetAttribute(HiveAttributeId id, std::span<const std::byte> data) {
  if (!IsOpen()) return false;
  attributes_[id] = HiveVolotileAttribute(data.begin(), data.end());
  return true;
}

std::optional<std::span<const std::byte>> HiveDbRecord::GetAttribute(HiveAttributeId id) const {
  const auto found = attributes_.find(id);
  if (!IsOpen() || found == attributes_.end()) return std::nullopt;
  return found->second;
}

UploadState HiveDbRecord::GetUploadState() const {
  UploadState state = UploadState::None;
  if (const auto data = GetAttribute(HiveAttributeId::UploadState)) {
    // Fewer than 4 stored bytes leave the remaining ones 0; more are cut off.
    std::copy_n(data->begin(), std::min(data->size(), sizeof(state)),
                WritableRecordBytes(state).begin());
  }
  return state;
}

void HiveDbRecord::SetUploadState(UploadState state) {
  SetAttribute(HiveAttributeId::UploadState, RecordBytes(state));
}

std::string HiveDbRecord::GetRequestedFields() const {
  const auto data = GetAttribute(HiveAttributeId::RequestedFields);
  if (!data || data->empty()) return {};
  return {reinterpret_cast<const char*>(data->data()), data->size()};
}

void HiveDbRecord::SetRequestedFields(std::string_view text) {
  SetAttribute(HiveAttributeId::RequestedFields, std::as_bytes(std::span(text)));
}

}  // namespace vqsm
