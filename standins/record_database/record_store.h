/// The records in the SQLite file. One thread at a time; other processes may use the same file.
/// Every failure is thrown.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "record_database/open_record.h"

namespace hive {

class RecordStore {
 public:
  explicit RecordStore(const std::wstring& path);

  /// Leaves out the properties that have expired.
  std::optional<StoredRecord> Load(const Identity& identity);
  /// All or nothing.
  void Save(const OpenRecord& record);

 private:
  template <auto release>
  struct Releaser {
    void operator()(auto* object) const { release(object); }
  };
  /// A statement in use; it is reset for the next use when the scope ends.
  using Rows = std::unique_ptr<sqlite3_stmt, Releaser<sqlite3_reset>>;
  class Transaction;

  template <typename... Parameters>
  Rows Select(std::string_view sql, const Parameters&... parameters);
  template <typename... Parameters>
  void Execute(std::string_view sql, const Parameters&... parameters);

  std::optional<int64_t> Find(const Identity& identity);
  int64_t Create(const Identity& identity);
  void AddIdentity(int64_t row, const Identity& identity);
  void Write(int64_t row, uint32_t id, const Property& property);
  void ReplaceWhole(int64_t row, const OpenRecord& record);
  void MergeChanges(int64_t row, const OpenRecord& record);

  std::unique_ptr<sqlite3, Releaser<sqlite3_close>> connection_;
  /// By their SQL, which is always a literal.
  std::map<std::string_view, std::unique_ptr<sqlite3_stmt, Releaser<sqlite3_finalize>>> statements_;
};

}  // namespace hive
