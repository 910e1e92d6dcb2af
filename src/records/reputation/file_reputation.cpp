/*
 * Decides from a file's digests whether it is clean, turning to the reputation service only when
 * the database has no answer. LookupReputation tries FindStoredAnswer, then AskService, and
 * RememberAnswer writes the reply into the record, where GetCachedReputation can find it for a
 * later check. The record must be refreshed before a lookup relies on it; GetCachedReputation does
 * that itself. All lasting state is in the database and the file record.
 */
#include "records/reputation/file_reputation.h"

#include <optional>

#include "engines/object_hashes.h"
#include "host/settings/settings.h"
#include "host/util/record_bytes.h"
#include "records/hive/hive_db_manager.h"
#include "records/reputation/reputation_lookup.h"
#include "scanner/model/batch_latch.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

using Id = HiveRecordPropertyId;

/// The online engine reads only file records, and must detect every copy of a malicious content.
void CopyContentAnswer(const HiveFileHashes& hashes, const FileRecordRef& record,
                       const TivaReputationInfo& info) {
  const HiveDbManager& database = GetHiveDbManager();
  const FoundContent content = database.FindContentByHashes(hashes);
  TivaReputationInfo stored;
  // Read only for its expiry: the copy in the file record then lapses together with the content's
  // own answer.
  const PropertyRead read =
      database.GetProperty(content.Record(), Id::Reputation, WritableRecordBytes(stored));
  if (read.Succeeded()) {
    database.SetValue<TivaReputationInfo>(record, Id::Reputation, info, read.expiry);
  }
}

std::optional<TivaReputationInfo> FindStoredAnswer(const FileRecordRef& record,
                                                   const HiveFileHashes& hashes,
                                                   uint32_t& secondsLeft) {
  const HiveDbManager& database = GetHiveDbManager();
  TivaReputationInfo info;
  // The second version finds the answer through the file's record and the other one through the
  // digests, so only the latter has to copy a malicious answer into the record.
  if (database.IsSecondVersion()) {
    if (!database.GetReputationInfo(record, info, &secondsLeft)) return std::nullopt;
    return info;
  }
  if (!database.GetContentReputationInfo(hashes, info, &secondsLeft)) return std::nullopt;
  if (IsReputationMalicious(info)) CopyContentAnswer(hashes, record, info);
  return info;
}

std::optional<TivaReply> AskService(FileState state, const HiveFileHashes& hashes,
                                    const IPWH_TaskWrap& task) {
  // LookupInBatch releases the latch, so any later question of the same task goes out alone
  // instead of joining a batch that has moved on.
  if (BatchItemLatch* latch = task.GetReputationBatch(); latch && !latch->IsReleased()) {
    return ReputationLookup::LookupInBatch(*latch, hashes);
  }
  if (state != FileState::Pipeline) return ReputationLookup::Lookup(QueryMode::Long, {}, hashes);
  return ReputationLookup::Lookup(QueryMode::Medium, {.strong = true, .asynchronous = true},
                                  hashes);
}

void RememberAnswer(const FileRecordRef& record, const TivaReply& reply) {
  // Without an open record the answer still serves the current check, but nothing is kept for the
  // next one.
  if (!IsRecordOpen(record)) return;
  const HiveDbManager& database = GetHiveDbManager();
  database.SetInfectionName(record, reply.infectionName);
  database.SetReputationInfo(record, reply.info, reply.timeToLive);
  if (reply.requestedFields.empty() || !(GetSettings().ULFlags & kUlUpstream)) return;
  record->SetRequestedFields(reply.requestedFields);
  // From here on ClearPendingUpstreamPayload leaves this record's payload alone.
  record->SetUploadState(UploadState::Candidate);
}

}  // namespace

bool GetCachedReputation(const ReputationSubject& subject, const FileRecordRef& record,
                         TivaReputationInfo& info, uint32_t& secondsLeft) {
  const HiveDbManager& database = GetHiveDbManager();
  // Comes before the read, so that an answer about earlier content is not taken for one about the
  // present file.
  RefreshFileRecord(database, record, subject.handle, subject.parent);
  return database.GetReputationInfo(record, info, &secondsLeft);
}

bool LookupReputation(FileState state, const FileRecordRef& record, const HiveFileHashes& hashes,
                      const IPWH_TaskWrap& task, uint32_t& secondsLeft) {
  // Either digest is enough for a stored answer, but both ways of asking the service need SHA-1; a
  // file with only SHA-256 gets no further than the database.
  if (!hashes.sha1.valid && !hashes.sha256.valid) return false;
  // Any stored answer ends the search, even one that is not clean, so the service is not asked
  // again while it lasts.
  if (const auto stored = FindStoredAnswer(record, hashes, secondsLeft)) {
    return IsReputationClean(*stored);
  }
  const std::optional<TivaReply> reply = AskService(state, hashes, task);
  if (!reply) return false;
  secondsLeft = reply->timeToLive;
  RememberAnswer(record, *reply);
  return IsReputationClean(reply->info);
}

void ClearPendingUpstreamPayload(const FileRecordRef& record) {
  if (!IsRecordOpen(record) || record->GetUploadState() == UploadState::Candidate) return;
  const HiveDbManager& database = GetHiveDbManager();
  // The empty buffer makes this a test for existence: BufferTooSmall means that there is a value,
  // which need not be read to be removed.
  if (database.GetProperty(record, Id::UpstreamPayload, {}).code ==
      HiveResultCode::BufferTooSmall) {
    database.RemoveProperty(record, Id::UpstreamPayload);
  }
}

}  // namespace vqsm
