/// A stand-in for the file-record database, installed under the names of both its versions. It
/// keeps the records in the SQLite file "hive.db".
///
/// Opening a record copies it into memory, and only a commit writes it back. A file record is stale
/// from the moment that its file's size, times or identity are found changed, until its user says
/// otherwise. Expired properties are gone when their record is next opened.

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "record_database/open_record.h"
#include "record_database/record_store.h"
#include "vqsm/record_database.h"

using hive::OpenRecord;
using hive::Property;

struct HiveDatabase {
 public:
  explicit HiveDatabase(const std::wstring& folder) : store_(folder + L"hive.db") {}

  /// False when nothing is stored for the record.
  bool Load(OpenRecord& record) {
    const std::lock_guard lock(storeLock_);
    std::optional<hive::StoredRecord> stored = store_.Load(record.GetIdentity());
    if (stored) record.Adopt(std::move(*stored));
    return stored.has_value();
  }

  void Commit(OpenRecord& record) {
    record.RecheckFile();
    if (!record.NeedsWriting()) return;
    const std::lock_guard lock(storeLock_);
    store_.Save(record);
  }

  HiveRecordHandle Add(OpenRecord record) {
    const std::lock_guard lock(recordsLock_);
    do {
      ++lastHandle_;
    } while (lastHandle_ == 0 || records_.contains(lastHandle_));
    records_.emplace(lastHandle_, std::move(record));
    return lastHandle_;
  }

  // These two throw for a handle that is not open.
  OpenRecord& At(HiveRecordHandle handle) {
    const std::lock_guard lock(recordsLock_);
    return records_.at(handle);
  }

  OpenRecord Take(HiveRecordHandle handle) {
    const std::lock_guard lock(recordsLock_);
    OpenRecord record = std::move(records_.at(handle));
    records_.erase(handle);
    return record;
  }

 private:
  std::mutex storeLock_;
  hive::RecordStore store_;
  std::mutex recordsLock_;
  std::map<HiveRecordHandle, OpenRecord> records_;
  HiveRecordHandle lastHandle_ = 0;
};

namespace {

template <typename Body>
uint32_t Attempt(const Body& body) noexcept {
  try {
    return body() ? VQSM_HIVE_OK : VQSM_HIVE_FAILED;
  } catch (...) {
    return VQSM_HIVE_FAILED;
  }
}

Property FromBlock(const HivePropertyValue* block) {
  return {block->type, block->expiry, {reinterpret_cast<const char*>(block + 1), block->size}};
}

/// An array of heads, of which all but the first hold the data.
using Block = std::unique_ptr<HivePropertyValue[]>;

Block ToBlock(const Property& property) {
  Block block =
      std::make_unique<HivePropertyValue[]>(2 + (property.data.size() / sizeof(HivePropertyValue)));
  block[0] = {.type = property.type, .size = property.data.size(), .expiry = property.expiry};
  if (property.IsDigest()) block[0].flags = VQSM_HIVE_VALUE_IS_DIGEST;
  std::ranges::copy(property.data, reinterpret_cast<char*>(&block[1]));
  return block;
}

OpenRecord ContentNamedBy(const HiveContentCriterion& criterion) {
  return OpenRecord::ForContent(criterion.propertyId, FromBlock(criterion.value));
}

}  // namespace

extern "C" {

// Declared by their types, so that the compiler holds the definitions to the interface.
HiveInitFunction HIVE_Init;
HiveShutdownFunction HIVE_Shutdown;
HiveSetRuntimeSettingFunction HIVE_SetRuntimeSetting;
HiveInitiateFileRecordFunction HIVE_InitiateFileRecord;
HiveInitiateContentRecordFunction HIVE_InitiateContentRecord;
HiveFindContentRecordsFunction HIVE_FindContentRecords;
HiveFindCloseContentFunction HIVE_FindCloseContent;
HiveQueryRecordPropertyFunction HIVE_QueryRecordProperty;
HiveFreeFunction HIVE_Free;
HiveSetRecordPropertyFunction HIVE_SetRecordProperty;
HiveCompleteRecordFunction HIVE_CompleteRecord;
HiveDropRecordFunction HIVE_DropRecord;

HiveDatabase* VQSM_STDCALL HIVE_Init(void* /*reserved*/, const HiveInitBlock* block) {
  try {
    return std::make_unique<HiveDatabase>(block->folder).release();
  } catch (...) {
    return nullptr;
  }
}

uint32_t VQSM_STDCALL HIVE_Shutdown(HiveDatabase* database) {
  const std::unique_ptr<HiveDatabase> owner(database);
  return VQSM_HIVE_OK;
}

uint32_t VQSM_STDCALL HIVE_SetRuntimeSetting(HiveDatabase* /*database*/,
                                             HiveRuntimeSetting* /*setting*/,
                                             uint32_t /*reserved*/) {
  return VQSM_HIVE_OK;
}

uint32_t VQSM_STDCALL HIVE_InitiateFileRecord(HiveDatabase* database,
                                              const HiveFileRecordDescriptor* descriptor,
                                              uint32_t /*timeLow*/, uint32_t /*timeHigh*/,
                                              uint32_t /*reserved*/, HiveRecordHandle* record) {
  return Attempt([&] {
    OpenRecord file = OpenRecord::ForFile(descriptor->path);
    database->Load(file);
    *record = database->Add(std::move(file));
    return true;
  });
}

uint32_t VQSM_STDCALL HIVE_InitiateContentRecord(HiveDatabase* database,
                                                 const HiveContentCriterion* criterion,
                                                 uint32_t /*reserved*/, HiveRecordHandle* record) {
  return Attempt([&] {
    OpenRecord content = ContentNamedBy(*criterion);
    database->Load(content);
    *record = database->Add(std::move(content));
    return true;
  });
}

uint32_t VQSM_STDCALL HIVE_FindContentRecords(HiveDatabase* database, const HiveContentQuery* query,
                                              HiveFindResult* result) {
  return Attempt([&] {
    if (query->count != 1) return false;
    OpenRecord content = ContentNamedBy(*query->criteria);
    if (!database->Load(content)) return false;
    *result = {.record = database->Add(std::move(content))};
    return true;
  });
}

// An identity names at most one record, so a find has no state.
uint32_t VQSM_STDCALL HIVE_FindCloseContent(HiveDatabase* /*database*/,
                                            HiveFindResult* /*result*/) {
  return VQSM_HIVE_OK;
}

uint32_t VQSM_STDCALL HIVE_QueryRecordProperty(HiveDatabase* database, HiveRecordHandle record,
                                               uint32_t id, HivePropertyValue** value) {
  return Attempt([&] {
    const std::optional<Property> property = database->At(record).Get(id);
    if (property) *value = ToBlock(*property).release();
    return property.has_value();
  });
}

uint32_t VQSM_STDCALL HIVE_Free(HiveDatabase* /*database*/, HivePropertyValue* value) {
  const Block owner(value);
  return VQSM_HIVE_OK;
}

uint32_t VQSM_STDCALL HIVE_SetRecordProperty(HiveDatabase* database, HiveRecordHandle record,
                                             uint32_t id, const HivePropertyValue* value) {
  return Attempt([&] {
    database->At(record).Set(id, FromBlock(value));
    return true;
  });
}

uint32_t VQSM_STDCALL HIVE_CompleteRecord(HiveDatabase* database, HiveRecordHandle record,
                                          uint32_t mode) {
  return Attempt([&] {
    OpenRecord completed = database->Take(record);
    if (mode == VQSM_HIVE_COMMIT) database->Commit(completed);
    return true;
  });
}

uint32_t VQSM_STDCALL HIVE_DropRecord(HiveDatabase* database, HiveRecordHandle record,
                                      uint32_t /*mode*/) {
  return Attempt([&] {
    database->At(record).Drop();
    return true;
  });
}

uint32_t VQSM_STDCALL Unsupported() { return VQSM_HIVE_FAILED; }

}  // extern "C"
