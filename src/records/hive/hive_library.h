/// The functions of the database's DLL, and the value blocks that are exchanged with it. For
/// `HiveDbManager` alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/util/digest.h"
#include "vqsm/record_database.h"

namespace vqsm {

struct HiveApi {
  /// Loads the DLL for the rest of the process; false unless it has all sixteen functions.
  bool Bind(const std::wstring& path);

  HiveInitFunction* HIVE_Init = nullptr;
  HiveUncalledFunction* HIVE_SetIncrementBuffer = nullptr;
  HiveInitiateFileRecordFunction* HIVE_InitiateFileRecord = nullptr;
  HiveInitiateContentRecordFunction* HIVE_InitiateContentRecord = nullptr;
  HiveFindContentRecordsFunction* HIVE_FindContentRecords = nullptr;
  HiveUncalledFunction* HIVE_FindNextContentRecord = nullptr;
  HiveFindCloseContentFunction* HIVE_FindCloseContent = nullptr;
  HiveQueryRecordPropertyFunction* HIVE_QueryRecordProperty = nullptr;
  HiveSetRecordPropertyFunction* HIVE_SetRecordProperty = nullptr;
  HiveSetRuntimeSettingFunction* HIVE_SetRuntimeSetting = nullptr;
  HiveCompleteRecordFunction* HIVE_CompleteRecord = nullptr;
  HiveShutdownFunction* HIVE_Shutdown = nullptr;
  HiveFreeFunction* HIVE_Free = nullptr;
  HiveDropRecordFunction* HIVE_DropRecord = nullptr;
  HiveUncalledFunction* HIVE_FindFileRecords = nullptr;
  HiveUncalledFunction* HIVE_FindNextFileRecord = nullptr;
};

/// A value block built for the DLL.
class ValueBlock {
 public:
  ValueBlock(std::span<const std::byte> data, uint64_t expiry);
  explicit ValueBlock(const Sha1Digest& digest);
  explicit ValueBlock(const Sha256Digest& digest);
  explicit ValueBlock(uint64_t key);

  const HivePropertyValue* Get() const { return storage_.data(); }

 private:
  ValueBlock(uint32_t type, uint32_t flags, std::span<const std::byte> data);

  std::vector<HivePropertyValue> storage_;  ///< The head, then room for the data.
};

struct FreeStoredValue {
  HiveFreeFunction* free = nullptr;
  HiveDatabase* database = nullptr;
  void operator()(HivePropertyValue* value) const { free(database, value); }
};

/// A value block that the DLL handed out.
using StoredValue = std::unique_ptr<HivePropertyValue, FreeStoredValue>;

inline std::span<const uint8_t> DataOf(const HivePropertyValue& value) {
  return {reinterpret_cast<const uint8_t*>(&value + 1), value.size};
}

}  // namespace vqsm
