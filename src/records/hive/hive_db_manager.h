/// The only client of the file-record database. The host's threads open and close it, never at the
/// same time; scan threads call everything else concurrently, without a lock.
///
/// Every operation takes a null reference and a record that is not open: it then calls nothing and
/// answers as if nothing were stored, or with `BadArguments`.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/util/digest.h"
#include "host/util/record_bytes.h"
#include "host/util/scope_exit.h"
#include "records/client/reputation_info.h"
#include "records/hive/hive_db_record.h"
#include "records/hive/hive_library.h"
#include "records/hive/hive_properties.h"
#include "vqsm/engine.h"

namespace vqsm {

/// Bits of `HiveFileKey::flags`.
inline constexpr uint32_t kKeyWideSecondPath = 0x1;
inline constexpr uint32_t kKeyNarrowSecondPath = 0x2;
inline constexpr uint32_t kKeySkipStaleCheck = 0x4;

/// What a file record is opened by.
struct HiveFileKey {
  uint32_t flags = 0;
  bool writeFlag = false;  ///< For files on a local fixed drive.
  std::wstring path;
  std::wstring secondPath;
  std::string narrowSecondPath;
  uint64_t recordTime = 0;  ///< A UTC file time.
  HiveFileHashes hashes;    ///< Those that are known already.
};

struct ContentScanMark {
  uint32_t objectType = 0;
  std::array<uint32_t, 2> reserved{};
};
static_assert(sizeof(ContentScanMark) == 12);

/// The outcome of a search for a content record. When the scope ends, so does the search, and the
/// record is released unless it was committed.
class FoundContent : Pinned {
 public:
  FoundContent() = default;
  ~FoundContent();

  explicit operator bool() const { return record_ != nullptr; }
  const FileRecordRef& Record() const { return record_; }

 private:
  friend class HiveDbManager;
  FoundContent(const HiveDbManager& manager, const HiveFindResult& result);

  const HiveDbManager* manager_ = nullptr;
  HiveFindResult result_{};
  FileRecordRef record_;
};

/// What engine wrappers need of the database.
class IHiveDbManager {
 public:
  virtual ~IHiveDbManager() = default;

  /// True when records may be used.
  virtual bool IsReady() const = 0;
  virtual bool CompleteRecord(HiveRecordHandle record, uint32_t mode) const = 0;
  /// False only when the database says that the file has changed since it was recorded.
  virtual bool IsRecordCurrent(const FileRecordRef& record) const = 0;
  /// Compares fresh digests with the stored ones. Unless they match, all that the record holds is
  /// discarded. The fresh digests are stored either way.
  virtual bool VerifyFileHashes(const FileRecordRef& record, const HiveFileHashes& fresh) const = 0;
  virtual bool GetStringPropertyV(const FileRecordRef& record, HiveRecordPropertyId id,
                                  std::string& text) const = 0;
  /// False without an answer, and for an expired one, which `info` holds nevertheless. An answer
  /// that never expires has 0 seconds left.
  virtual bool GetReputationInfo(const FileRecordRef& record, TivaReputationInfo& info,
                                 uint32_t* secondsLeft = nullptr) const = 0;
  /// Fills in the stored digests; true when both are valid afterwards. With `checkTooLarge`, the
  /// status tells when the file was found too large to hash.
  virtual bool ReadFileHashes(const FileRecordRef& record, HiveFileHashes& hashes,
                              bool checkTooLarge = false) const = 0;
};

class HiveDbManager final : public IHiveDbManager, Pinned {
 public:
  using Id = HiveRecordPropertyId;

  // Life cycle: hive_db_manager.cpp.

  static bool IsEnabled();
  /// Opens the database when it is enabled and closed; true when this call opened it.
  bool Initialize();
  /// Makes an opened database ready. The first version becomes ready in no other way.
  void SetSharedLogArea(void* area, uint32_t size, HANDLE semaphore);
  void Shutdown();
  bool IsReady() const override { return state_ == State::Ready; }
  bool IsSecondVersion() const { return secondVersion_; }
  /// True when the database file was deleted at this start, as an earlier process asked.
  bool WasReset() const { return wasReset_; }

  // File records and their digests: file_records.cpp.

  /// Never null; the record is not open when the database is not ready or refuses.
  FileRecordRef OpenFileRecord(const HiveFileKey& key) const;
  /// Ends the record of a scanned object: commits it when it has the write flag and no stamp, and
  /// closes it otherwise.
  void FinishFileRecord(const FileRecordRef& record) const;
  bool CompleteRecord(HiveRecordHandle record, uint32_t mode) const override;
  bool IsRecordCurrent(const FileRecordRef& record) const override;
  bool HasRecordStamp(const FileRecordRef& record) const;

  /// These two are true when the property exists; the digest is valid only if it is one. A digest
  /// of zeros or of the wrong length counts as none: the record is dropped, as a stale one is, and
  /// the next start asked to reset the database.
  bool ReadSha1Property(const FileRecordRef& record, Sha1Digest& digest) const;
  bool ReadSha256Property(const FileRecordRef& record, Sha256Digest& digest) const;
  bool ReadFileHashes(const FileRecordRef& record, HiveFileHashes& hashes,
                      bool checkTooLarge = false) const override;
  void StoreFileHashes(const FileRecordRef& record, const HiveFileHashes& hashes) const;
  bool VerifyFileHashes(const FileRecordRef& record, const HiveFileHashes& fresh) const override;

  // Properties: record_properties.cpp.

  /// Copies nothing when the value does not fit; an empty buffer asks for its size.
  PropertyRead GetProperty(const FileRecordRef& record, Id id, std::span<std::byte> buffer) const;
  /// Empty data removes the property.
  HiveResultCode SetProperty(const FileRecordRef& record, Id id, std::span<const std::byte> data,
                             uint64_t expiry = 0) const;
  void RemoveProperty(const FileRecordRef& record, Id id) const { SetProperty(record, id, {}); }

  /// A number or a struct that is stored as it is; none unless the size is exactly its own.
  template <typename Value>
    requires std::is_trivially_copyable_v<Value>
  std::optional<Value> GetValue(const FileRecordRef& record, Id id) const {
    Value value{};
    const PropertyRead read = GetProperty(record, id, WritableRecordBytes(value));
    if (!read.Succeeded() || read.size != sizeof(Value)) return std::nullopt;
    return value;
  }

  /// The caller names the type, which decides the stored width: `SetValue<uint64_t>(...)`.
  template <typename Value>
    requires std::is_trivially_copyable_v<Value>
  bool SetValue(const FileRecordRef& record, Id id, const std::type_identity_t<Value>& value,
                uint64_t expiry = 0) const {
    return SetProperty(record, id, RecordBytes(value), expiry) == HiveResultCode::Success;
  }

  /// These leave `text` as it was when they answer false.
  bool GetStringProperty(const FileRecordRef& record, Id id, std::string& text) const;
  bool GetWideStringProperty(const FileRecordRef& record, Id id, std::wstring& text) const;
  bool GetStringPropertyV(const FileRecordRef& record, Id id, std::string& text) const override {
    return GetStringProperty(record, id, text);
  }
  /// An empty name removes the stored one.
  void SetInfectionName(const FileRecordRef& record, std::string_view name) const;

  // Content records: content_records.cpp. SHA-256 goes before SHA-1 where both are valid.

  /// These two create the record when it is missing; null on failure.
  FileRecordRef OpenContentRecordByHashes(const HiveFileHashes& hashes) const;
  FileRecordRef OpenContentRecordForFile(const FileRecordRef& fileRecord) const;
  /// Tries the SHA-1 also when the SHA-256 finds nothing.
  FoundContent FindContentByHashes(const HiveFileHashes& hashes) const;
  FoundContent FindContentByKey(uint64_t key) const;
  void SetContentScanMark(const FileRecordRef& fileRecord, const ContentScanMark& mark) const;

  // Reputation answers: stored_reputation.cpp.

  bool GetReputationInfo(const FileRecordRef& record, TivaReputationInfo& info,
                         uint32_t* secondsLeft = nullptr) const override;
  /// A time to live of 0 seconds is for ever.
  bool SetReputationInfo(const FileRecordRef& record, const TivaReputationInfo& info,
                         uint32_t timeToLive) const;
  bool GetContentReputationInfo(const HiveFileHashes& hashes, TivaReputationInfo& info,
                                uint32_t* secondsLeft = nullptr) const;
  /// Keeps answers in content records; the second version only when there are two or more.
  void StoreReputationResults(std::span<const TivaReputationRecord> results) const;

  // engine_properties.cpp.

  /// The property service of engines, whose arguments arrive unchecked. With a null record, `id` is
  /// the key of a content record. `sizeOut`, unless null, gets the stored size for a read and 0
  /// for a write.
  HiveResultCode AccessRecordProperty(const FileRecordRef& record, uint32_t id, uint32_t mode,
                                      const ZnaPropertyOptions* options, void* buffer,
                                      uint32_t size, uint32_t* sizeOut) const;

 private:
  friend class FoundContent;
  struct EngineRequest;

  enum class State : uint32_t { Closed = 0, Opened = 2, Ready = 3 };

  bool IsOpened() const { return state_ != State::Closed; }
  /// A record can outlive the database when the host shuts down under a running task.
  bool IsUsable(const FileRecordRef& record) const { return IsRecordOpen(record) && IsOpened(); }

  void ResetIfRequired();
  /// Asks the next process that opens the second version to delete the database file.
  static void RequestReset();
  bool OpenDatabase();
  void SendVersionSettings() const;
  bool SendSetting(HiveRuntimeSetting setting) const;

  HiveRecordHandle InitiateFileRecord(const HiveFileKey& key) const;
  StoredValue Query(const FileRecordRef& record, Id id) const;
  bool Store(const FileRecordRef& record, Id id, const ValueBlock& value) const;
  void Drop(const FileRecordRef& record) const;
  enum class StoredDigest { Missing, Present, Damaged };
  /// Assigns only a sound digest of the type. A value of another type is present, and ignored.
  template <size_t kLength>
  StoredDigest ReadDigest(const FileRecordRef& record, Id id, uint32_t type,
                          Digest<kLength>& digest) const;
  void StoreDigests(const FileRecordRef& record, const HiveFileHashes& hashes) const;

  static uint64_t ExpiryAfter(uint32_t timeToLive);

  FileRecordRef OpenContent(Id identity, const ValueBlock& value) const;
  std::optional<HiveFindResult> FindContent(Id identity, const ValueBlock& value) const;

  HiveResultCode Perform(const FileRecordRef& record, Id id, const EngineRequest& request,
                         uint64_t expiry = 0) const;
  HiveResultCode AccessFileProperty(const FileRecordRef& record, Id id,
                                    const EngineRequest& request) const;
  HiveResultCode AccessKeyedContent(uint32_t key, const EngineRequest& request) const;

  std::atomic<State> state_ = State::Closed;
  HiveApi api_;
  HiveDatabase* database_ = nullptr;
  bool secondVersion_ = false;
  bool wasReset_ = false;
};

HiveDbManager& GetHiveDbManager();

}  // namespace vqsm
