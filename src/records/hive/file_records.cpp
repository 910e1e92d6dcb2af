// Opening and ending file records, and the digests that they hold.
#include <memory>

#include "host/crash/critical_error.h"
#include "host/util/clock.h"
#include "host/util/impersonation.h"
#include "host/util/text.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

constexpr uint32_t kLineZeroDigestStored = 1682;
constexpr uint32_t kStale = 1;

std::wstring SecondPathOf(const HiveFileKey& key) {
  if ((key.flags & kKeyWideSecondPath) != 0) return key.secondPath;
  if ((key.flags & kKeyNarrowSecondPath) != 0) return AnsiToWide(key.narrowSecondPath);
  return {};
}

/// SHA-1 decides only where SHA-256 cannot: a collision must not inherit a verdict.
bool IsSameContent(const HiveFileHashes& a, const HiveFileHashes& b) {
  if (a.sha256.valid && b.sha256.valid) return a.sha256 == b.sha256;
  return a.sha1.valid && a.sha1 == b.sha1;
}

}  // namespace

FileRecordRef HiveDbManager::OpenFileRecord(const HiveFileKey& key) const {
  FileRecordRef record = std::make_shared<HiveDbRecord>(*this, InitiateFileRecord(key));
  if (!record->IsOpen()) return record;
  if (key.writeFlag) record->SetWriteFlag();
  if ((key.flags & kKeySkipStaleCheck) == 0 && !IsRecordCurrent(record)) Drop(record);
  StoreDigests(record, key.hashes);
  return record;
}

HiveRecordHandle HiveDbManager::InitiateFileRecord(const HiveFileKey& key) const {
  if (!IsReady() || key.path.empty()) return 0;
  const std::wstring secondPath = SecondPathOf(key);
  const HiveFileRecordDescriptor descriptor = {
      .kind = VQSM_HIVE_FILE_RECORD,
      .path = key.path.c_str(),
      .secondPath = secondPath.empty() ? nullptr : secondPath.c_str(),
  };
  const FILETIME time = Uint64ToFileTime(key.recordTime);
  HiveRecordHandle handle = 0;
  const uint32_t result = api_.HIVE_InitiateFileRecord(database_, &descriptor, time.dwLowDateTime,
                                                       time.dwHighDateTime, 0, &handle);
  return result == VQSM_HIVE_OK ? handle : 0;
}

void HiveDbManager::FinishFileRecord(const FileRecordRef& record) const {
  if (!record) return;
  if (record->HasWriteFlag() && !HasRecordStamp(record)) {
    record->Commit();
  } else {
    record->Close();
  }
}

bool HiveDbManager::CompleteRecord(HiveRecordHandle record, uint32_t mode) const {
  return record != 0 && IsOpened() &&
         api_.HIVE_CompleteRecord(database_, record, mode) == VQSM_HIVE_OK;
}

void HiveDbManager::Drop(const FileRecordRef& record) const {
  api_.HIVE_DropRecord(database_, record->Handle(), VQSM_HIVE_DISCARD);
}

bool HiveDbManager::IsRecordCurrent(const FileRecordRef& record) const {
  return GetValue<uint32_t>(record, Id::Stale) != kStale;
}

bool HiveDbManager::HasRecordStamp(const FileRecordRef& record) const {
  return GetValue<uint64_t>(record, Id::RecordStamp).value_or(0) != 0;
}

template <size_t kLength>
HiveDbManager::StoredDigest HiveDbManager::ReadDigest(const FileRecordRef& record, Id id,
                                                      uint32_t type,
                                                      Digest<kLength>& digest) const {
  const StoredValue value = Query(record, id);
  if (!value) return StoredDigest::Missing;
  if (value->type != type) return StoredDigest::Present;
  Digest<kLength> stored;
  if (stored.Assign(DataOf(*value)) && !stored.IsZero()) {
    digest = stored;
    return StoredDigest::Present;
  }
  // Only a damaged database holds such a digest. Ending the process would not mend it, and where
  // no reset can be asked for, every later scan of the file would end its process too.
  {
    const ActAsProcess asProcess;  // The host key is closed to users.
    RequestReset();
  }
  Drop(record);
  return StoredDigest::Damaged;
}

bool HiveDbManager::ReadSha1Property(const FileRecordRef& record, Sha1Digest& digest) const {
  return ReadDigest(record, Id::Sha1, VQSM_HIVE_VALUE_SHA1, digest) == StoredDigest::Present;
}

bool HiveDbManager::ReadSha256Property(const FileRecordRef& record, Sha256Digest& digest) const {
  return ReadDigest(record, Id::Sha256, VQSM_HIVE_VALUE_SHA256, digest) == StoredDigest::Present;
}

bool HiveDbManager::ReadFileHashes(const FileRecordRef& record, HiveFileHashes& hashes,
                                   bool checkTooLarge) const {
  if (!IsUsable(record)) return false;
  HiveFileHashes stored = hashes;
  // A damaged digest drops the record, and with it the other digest.
  if (ReadDigest(record, Id::Sha1, VQSM_HIVE_VALUE_SHA1, stored.sha1) == StoredDigest::Damaged ||
      ReadDigest(record, Id::Sha256, VQSM_HIVE_VALUE_SHA256, stored.sha256) ==
          StoredDigest::Damaged) {
    return hashes.sha1.valid && hashes.sha256.valid;
  }
  hashes = stored;
  if (checkTooLarge && GetValue<uint64_t>(record, Id::TooLarge).value_or(0) != 0) {
    hashes.status = HashStatus::TooLarge;
  }
  return hashes.sha1.valid && hashes.sha256.valid;
}

void HiveDbManager::StoreDigests(const FileRecordRef& record, const HiveFileHashes& hashes) const {
  const auto store = [&](Id id, const auto& digest) {
    if (!digest.valid) return;
    CheckBool(!digest.IsZero(), kLineZeroDigestStored);
    Store(record, id, ValueBlock(digest));
  };
  store(Id::Sha1, hashes.sha1);
  store(Id::Sha256, hashes.sha256);
}

void HiveDbManager::StoreFileHashes(const FileRecordRef& record,
                                    const HiveFileHashes& hashes) const {
  if (!IsUsable(record)) return;
  StoreDigests(record, hashes);
  if (hashes.status == HashStatus::TooLarge) SetValue<uint64_t>(record, Id::TooLarge, 1);
}

bool HiveDbManager::VerifyFileHashes(const FileRecordRef& record,
                                     const HiveFileHashes& fresh) const {
  if (!IsUsable(record)) return false;
  HiveFileHashes stored;
  if (fresh.status == HashStatus::Computed) ReadFileHashes(record, stored);
  const bool same = IsSameContent(stored, fresh);
  if (same) {
    SetValue<uint32_t>(record, Id::Stale, 0);
  } else {
    Drop(record);
  }
  StoreFileHashes(record, fresh);
  return same;
}

}  // namespace vqsm
