// The reputation service's answers, as records keep them.
#include "host/util/clock.h"
#include "host/util/record_bytes.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

constexpr uint32_t kOlderVerdictClean = 2;

/// Gives the answer's expiry; none when the record holds no answer.
std::optional<uint64_t> ReadAnswer(const HiveDbManager& manager, const FileRecordRef& record,
                                   TivaReputationInfo& info) {
  const PropertyRead answer =
      manager.GetProperty(record, HiveRecordPropertyId::Reputation, WritableRecordBytes(info));
  // A stored answer takes precedence; the older verdict is consulted only when this read fails.
  if (answer.Succeeded()) return answer.expiry;

  uint32_t verdict = 0;
  const PropertyRead older =
      manager.GetProperty(record, HiveRecordPropertyId::OlderVerdict, WritableRecordBytes(verdict));
  if (!older.Succeeded()) return std::nullopt;
  // Any other verdict still counts as an answer but leaves `info` as the caller passed it.
  if (verdict == kOlderVerdictClean) info.nhR = 0;
  return older.expiry;
}

}  // namespace

bool HiveDbManager::GetReputationInfo(const FileRecordRef& record, TivaReputationInfo& info,
                                      uint32_t* secondsLeft) const {
  const std::optional<uint64_t> expiry = ReadAnswer(*this, record, info);
  if (!expiry) return false;
  // Set before the expiry is looked at, so an expired answer also reports 0; the return value
  // tells it from one that never expires.
  if (secondsLeft) *secondsLeft = 0;
  if (*expiry == 0) return true;
  const uint64_t now = CurrentFileTime();
  if (now > *expiry) return false;
  // The check above keeps the subtraction from wrapping. Seconds are rounded down: 25,000,000
  // units left give 2, and an answer in its last second gives 0 while it is still valid.
  if (secondsLeft) *secondsLeft = static_cast<uint32_t>((*expiry - now) / kFileTimeUnitsPerSecond);
  return true;
}

bool HiveDbManager::SetReputationInfo(const FileRecordRef& record, const TivaReputationInfo& info,
                                      uint32_t timeToLive) const {
  return SetValue<TivaReputationInfo>(record, Id::Reputation, info, ExpiryAfter(timeToLive));
}

bool HiveDbManager::GetContentReputationInfo(const HiveFileHashes& hashes, TivaReputationInfo& info,
                                             uint32_t* secondsLeft) const {
  // Without a matching content record the call below returns before it writes the seconds, so they
  // are cleared here.
  if (secondsLeft) *secondsLeft = 0;
  // Must stay in scope until the answer is read, because its end closes the search and the record.
  const FoundContent content = FindContentByHashes(hashes);
  return GetReputationInfo(content.Record(), info, secondsLeft);
}

void HiveDbManager::StoreReputationResults(std::span<const TivaReputationRecord> results) const {
  if (secondVersion_ && results.size() < 2) return;
  for (const TivaReputationRecord& result : results) {
    const FileRecordRef content = OpenContentRecordByHashes(result.hashes);
    if (!content) continue;
    SetReputationInfo(content, result.info, result.timeToLive);
    // Without this, dropping the last reference would close the record and discard the answer just
    // set.
    content->Commit();
  }
}

}  // namespace vqsm
