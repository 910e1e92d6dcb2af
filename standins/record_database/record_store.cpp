#include "record_database/record_store.h"

#include <windows.h>

#include <bit>
#include <stdexcept>

namespace hive {
namespace {

constexpr int kBusyTimeoutMs = 10000;

constexpr char kSchema[] = R"(
  PRAGMA journal_mode = WAL;
  PRAGMA synchronous = NORMAL;
  CREATE TABLE IF NOT EXISTS records (record INTEGER PRIMARY KEY, file_state BLOB);
  CREATE TABLE IF NOT EXISTS identities (
    property INTEGER, value BLOB, record INTEGER, PRIMARY KEY (property, value)) WITHOUT ROWID;
  CREATE TABLE IF NOT EXISTS properties (
    record INTEGER, property INTEGER, type INTEGER, expiry INTEGER, data BLOB,
    PRIMARY KEY (record, property)) WITHOUT ROWID;
)";

void Check(int result) {
  if (result != SQLITE_OK) throw std::runtime_error(sqlite3_errstr(result));
}

void Bind(sqlite3_stmt* statement, int index, int64_t number) {
  Check(sqlite3_bind_int64(statement, index, number));
}

void Bind(sqlite3_stmt* statement, int index, const std::string& bytes) {
  Check(sqlite3_bind_blob64(statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

bool NextRow(sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) return true;
  if (result != SQLITE_DONE) Check(result);
  return false;
}

std::string BlobAt(sqlite3_stmt* statement, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
  if (!bytes) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(statement, column))};
}

int64_t Now() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return std::bit_cast<int64_t>(now);
}

}  // namespace

template <typename... Parameters>
RecordStore::Rows RecordStore::Select(std::string_view sql, const Parameters&... parameters) {
  auto& statement = statements_[sql];
  if (!statement) {
    sqlite3_stmt* prepared = nullptr;
    Check(sqlite3_prepare_v2(connection_.get(), sql.data(), static_cast<int>(sql.size()), &prepared,
                             nullptr));
    statement.reset(prepared);
  }
  Rows rows(statement.get());
  [[maybe_unused]] int index = 0;
  (Bind(rows.get(), ++index, parameters), ...);
  return rows;
}

template <typename... Parameters>
void RecordStore::Execute(std::string_view sql, const Parameters&... parameters) {
  NextRow(Select(sql, parameters...).get());
}

/// Rolls back what was not committed.
class RecordStore::Transaction {
 public:
  explicit Transaction(RecordStore& store) : store_(store) { store_.Execute("BEGIN IMMEDIATE"); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    sqlite3* connection = store_.connection_.get();
    if (sqlite3_get_autocommit(connection) == 0) {
      sqlite3_exec(connection, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }

  void Commit() { store_.Execute("COMMIT"); }

 private:
  RecordStore& store_;
};

RecordStore::RecordStore(const std::wstring& path) {
  sqlite3* connection = nullptr;
  const int result = sqlite3_open16(path.c_str(), &connection);
  connection_.reset(connection);
  Check(result);
  Check(sqlite3_busy_timeout(connection, kBusyTimeoutMs));
  Check(sqlite3_exec(connection, kSchema, nullptr, nullptr, nullptr));
}

std::optional<int64_t> RecordStore::Find(const Identity& identity) {
  const Rows rows = Select("SELECT record FROM identities WHERE property = ? AND value = ?",
                           identity.propertyId, identity.value);
  if (!NextRow(rows.get())) return std::nullopt;
  return sqlite3_column_int64(rows.get(), 0);
}

std::optional<StoredRecord> RecordStore::Load(const Identity& identity) {
  const Rows rows = Select(
      "SELECT p.property, type, expiry, data, file_state"
      " FROM identities i JOIN records USING (record) JOIN properties p USING (record)"
      " WHERE i.property = ? AND value = ? AND (expiry <= 0 OR expiry >= ?)",
      identity.propertyId, identity.value, Now());
  enum Column { kProperty, kType, kExpiry, kData, kFileState };
  StoredRecord stored;
  while (NextRow(rows.get())) {
    const auto number = [&](Column column) { return sqlite3_column_int64(rows.get(), column); };
    stored.properties[static_cast<uint32_t>(number(kProperty))] = {
        .type = static_cast<uint32_t>(number(kType)),
        .expiry = static_cast<uint64_t>(number(kExpiry)),
        .data = BlobAt(rows.get(), kData),
    };
    stored.fileState = BlobAt(rows.get(), kFileState);
  }
  if (stored.properties.empty()) return std::nullopt;
  return stored;
}

void RecordStore::Save(const OpenRecord& record) {
  Transaction transaction(*this);
  // Looked up only now: another user may have created the record since it was opened.
  const std::optional<int64_t> existing = Find(record.GetIdentity());
  const int64_t row = existing ? *existing : Create(record.GetIdentity());
  if (record.IsFile()) {
    ReplaceWhole(row, record);
  } else {
    MergeChanges(row, record);
  }
  transaction.Commit();
}

int64_t RecordStore::Create(const Identity& identity) {
  Execute("INSERT INTO records DEFAULT VALUES");
  const int64_t row = sqlite3_last_insert_rowid(connection_.get());
  AddIdentity(row, identity);
  return row;
}

void RecordStore::AddIdentity(int64_t row, const Identity& identity) {
  Execute("INSERT OR IGNORE INTO identities VALUES (?, ?, ?)", identity.propertyId, identity.value,
          row);
}

void RecordStore::Write(int64_t row, uint32_t id, const Property& property) {
  Execute("INSERT OR REPLACE INTO properties VALUES (?, ?, ?, ?, ?)", row, id, property.type,
          static_cast<int64_t>(property.expiry), property.data);
}

// For a file, so that two scans of a changing file cannot mix one's digests with the other's
// rating.
void RecordStore::ReplaceWhole(int64_t row, const OpenRecord& record) {
  Execute("UPDATE records SET file_state = ? WHERE record = ?", record.FileStateBytes(), row);
  Execute("DELETE FROM properties WHERE record = ?", row);
  for (const auto& [id, property] : record.GetProperties()) Write(row, id, property);
}

// For a content, whose copies are scanned at the same time.
void RecordStore::MergeChanges(int64_t row, const OpenRecord& record) {
  for (const uint32_t id : record.ChangedIds()) {
    const std::optional<Property> property = record.Get(id);
    if (!property) {
      Execute("DELETE FROM properties WHERE record = ? AND property = ?", row, id);
      continue;
    }
    Write(row, id, *property);
    if (property->IsDigest()) AddIdentity(row, {id, property->data});
  }
}

}  // namespace hive
