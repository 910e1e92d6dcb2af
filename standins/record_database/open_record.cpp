#include "record_database/open_record.h"

#include <utility>

namespace hive {

OpenRecord OpenRecord::ForFile(const std::wstring& path) {
  OpenRecord record;
  const std::wstring key = PathKey(path);
  record.identity_ = {VQSM_HIVE_PROPERTY_PATH, BytesOf(std::span(key))};
  record.path_ = path;
  record.fileState_ = ReadFileState(path);
  return record;
}

OpenRecord OpenRecord::ForContent(uint32_t propertyId, const Property& value) {
  OpenRecord record;
  record.identity_ = {propertyId, value.data};
  record.Set(propertyId, value);
  return record;
}

void OpenRecord::Adopt(StoredRecord stored) {
  properties_ = std::move(stored.properties);
  changed_.clear();
  if (IsFile() && (!fileState_ || stored.fileState != FileStateBytes())) MarkStale();
}

void OpenRecord::RecheckFile() {
  if (IsFile() && !properties_.empty() && ReadFileState(path_) != fileState_) MarkStale();
}

void OpenRecord::MarkStale() {
  constexpr uint32_t kStale = 1;
  properties_[VQSM_HIVE_PROPERTY_STALE] = {.data = BytesOf(std::span(&kStale, 1))};
  fileChanged_ = true;
}

std::string OpenRecord::FileStateBytes() const {
  return fileState_ ? BytesOf(std::span(&*fileState_, 1)) : "";
}

std::optional<Property> OpenRecord::Get(uint32_t id) const {
  if (IsFile() && id == VQSM_HIVE_PROPERTY_PATH) {
    const std::wstring path = PlainPath(path_);
    return Property{.data = BytesOf(std::span(path.c_str(), path.size() + 1))};
  }
  const auto found = properties_.find(id);
  if (found == properties_.end()) return std::nullopt;
  return found->second;
}

void OpenRecord::Set(uint32_t id, Property value) {
  // Another digest means another content, as after an engine has cleaned the file. What was known
  // of the old one, a malicious rating above all, must not pass for knowledge of the new one.
  const std::optional<Property> previous = Get(id);
  if (IsFile() && value.IsDigest() && previous && previous->data != value.data) Drop();
  // Every scanned file has properties removed that it never had, which is not worth a transaction.
  if (IsFile() && value.data.empty() && !previous) return;

  changed_.insert(id);
  if (value.data.empty()) {
    properties_.erase(id);
  } else {
    properties_[id] = std::move(value);
  }
}

void OpenRecord::Drop() {
  for (const auto& [id, property] : properties_) changed_.insert(id);
  properties_.clear();
}

}  // namespace hive
