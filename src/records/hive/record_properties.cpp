// Reading and writing the properties of any record.
#include <algorithm>

#include "host/util/clock.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

/// The stored bytes need not hold a terminator, nor a whole number of characters.
template <typename Char>
bool ReadText(const StoredValue& value, std::basic_string<Char>& text) {
  if (!value || value->size == 0) return false;
  // The extra element makes room for a partial character: 5 bytes of wide text, at 2 bytes each,
  // give 5 / 2 + 1 = 3 characters.
  std::basic_string<Char> buffer((value->size / sizeof(Char)) + 1, Char{});
  std::ranges::copy(std::as_bytes(DataOf(*value)),
                    std::as_writable_bytes(std::span(buffer)).begin());
  // Drops the padding and whatever follows a stored terminator. Without a zero, `find` gives
  // `npos` and the whole buffer is kept.
  text = buffer.substr(0, buffer.find(Char{}));
  return true;
}

}  // namespace

uint64_t HiveDbManager::ExpiryAfter(uint32_t timeToLive) {
  // An expiry of 0 means never, so a time to live of 0 must bypass the addition, which would let
  // the value expire at once. 60 seconds become the current time plus 600,000,000 units of 100 ns.
  return timeToLive == 0 ? 0 : CurrentFileTime() + (timeToLive * kFileTimeUnitsPerSecond);
}

StoredValue HiveDbManager::Query(const FileRecordRef& record, Id id) const {
  if (!IsUsable(record)) return nullptr;
  HivePropertyValue* value = nullptr;
  if (api_.HIVE_QueryRecordProperty(database_, record->Handle(), static_cast<uint32_t>(id),
                                    &value) != VQSM_HIVE_OK) {
    return nullptr;
  }
  // The deleter calls the DLL with this database, so the value must be released before the
  // database is shut down.
  return {value, {api_.HIVE_Free, database_}};
}

bool HiveDbManager::Store(const FileRecordRef& record, Id id, const ValueBlock& value) const {
  // Nothing is checked here: the caller must have found the record usable, since it is
  // dereferenced.
  return api_.HIVE_SetRecordProperty(database_, record->Handle(), static_cast<uint32_t>(id),
                                     value.Get()) == VQSM_HIVE_OK;
}

PropertyRead HiveDbManager::GetProperty(const FileRecordRef& record, Id id,
                                        std::span<std::byte> buffer) const {
  // `Query` answers null for an unusable record and for a missing value alike; this check comes
  // first to give them different codes.
  if (!IsUsable(record)) return {HiveResultCode::BadArguments};
  const StoredValue value = Query(record, id);
  if (!value) return {HiveResultCode::NotFound};
  if (value->size > buffer.size()) return {HiveResultCode::BufferTooSmall, value->size};
  // A shorter value succeeds as well and leaves the rest of the buffer alone: 4 stored bytes read
  // into 8 report a size of 4, which is why `GetValue` compares sizes.
  std::ranges::copy(std::as_bytes(DataOf(*value)), buffer.begin());
  return {HiveResultCode::Success, value->size, value->expiry};
}

HiveResultCode HiveDbManager::SetProperty(const FileRecordRef& record, Id id,
                                          std::span<const std::byte> data, uint64_t expiry) const {
  if (!IsUsable(record)) return HiveResultCode::BadArguments;
  // Removal takes the same path, as a block of size 0.
  return Store(record, id, ValueBlock(data, expiry)) ? HiveResultCode::Success
                                                     : HiveResultCode::Failed;
}

bool HiveDbManager::GetStringProperty(const FileRecordRef& record, Id id, std::string& text) const {
  return ReadText(Query(record, id), text);
}

bool HiveDbManager::GetWideStringProperty(const FileRecordRef& record, Id id,
                                          std::wstring& text) const {
  return ReadText(Query(record, id), text);
}

void HiveDbManager::SetInfectionName(const FileRecordRef& record, std::string_view name) const {
  SetProperty(record, Id::InfectionName, std::as_bytes(std::span(name)));
}

}  // namespace vqsm
