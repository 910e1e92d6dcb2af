/*
 * Asks the reputation service about a SHA-1, alone or as part of a batch. In a batch each thread
 * joins the shared group, releases its latch and waits; the thread given the turn to send queries
 * all the keys and puts the replies into the entries, from which each thread then takes its own.
 * The group's lock guards the entries and is not held during the query.
 */
#include "records/reputation/reputation_lookup.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "records/hive/hive_db_manager.h"
#include "scanner/model/batch_latch.h"

namespace vqsm {
namespace {

/// Copies of a file share the first of their entries. Only under the group's lock.
ReputationRequestEntry* FindEntry(BatchGroup& group, std::span<const uint8_t> sha1) {
  // The pointer returned is good only while the lock is held, since another Join may move the
  // entries.
  const auto found = std::ranges::find_if(group.entries, [&](const ReputationRequestEntry& entry) {
    return std::ranges::equal(entry.sha1.bytes, sha1);
  });
  return found != group.entries.end() ? &*found : nullptr;
}

// Copies are not merged: two equal files add two entries and send two keys, but both replies go to
// the first entry, where both threads look.
void Join(BatchGroup& group, const Sha1Digest& sha1) {
  const std::lock_guard lock(group.lock);
  group.entries.push_back({.sha1 = sha1});
}

std::vector<TivaKeyRecord> CollectKeys(BatchGroup& group) {
  const std::lock_guard lock(group.lock);
  std::vector<TivaKeyRecord> keys;
  keys.reserve(group.entries.size());
  for (const ReputationRequestEntry& entry : group.entries) {
    keys.push_back(MakeKeyRecord(entry.sha1));
  }
  return keys;
}

void SendBatch(BatchGroup& group) {
  // Whatever happens here, the other files must not wait for ever.
  const ScopeExit releaseOthers([&] { group.MarkAnswered(); });
  std::vector<TivaBatchResult> results;
  GetTivaClient().QueryBatch(CollectKeys(group), results);

  // Declared after releaseOthers and so destroyed before it: the waiting threads are let go once
  // the replies are in place and the lock is free.
  const std::lock_guard lock(group.lock);
  for (TivaBatchResult& result : results) {
    // The size test protects the subspan below, which drops the key's first byte to leave the
    // SHA-1 and would be out of range on an empty key.
    if (result.key.size() != sizeof(TivaKeyRecord) || result.reply.empty()) continue;
    ReputationRequestEntry* entry = FindEntry(group, std::span(result.key).subspan(1));
    if (entry) entry->reply = std::move(result.reply);
  }
}

std::string ReplyFor(BatchGroup& group, const Sha1Digest& sha1) {
  const std::lock_guard lock(group.lock);
  const ReputationRequestEntry* entry = FindEntry(group, sha1.bytes);
  return entry ? entry->reply : std::string();
}

}  // namespace

std::optional<TivaReply> ReputationLookup::Lookup(QueryMode mode, QueryOptions options,
                                                  const HiveFileHashes& hashes) {
  std::vector<TivaReputationRecord> results;
  if (!hashes.sha1.valid || !GetTivaClient().QueryObject(mode, options, hashes, results)) {
    return std::nullopt;
  }
  const auto own = std::ranges::find_if(results, [&](const TivaReputationRecord& result) {
    return result.hashes.sha1 == hashes.sha1;
  });
  // The results may rate other files as well. Without one for this SHA-1 there is no answer, and
  // none of them is stored.
  if (own == results.end()) return std::nullopt;
  GetHiveDbManager().StoreReputationResults(results);
  return static_cast<const TivaReply&>(*own);
}

std::optional<TivaReply> ReputationLookup::LookupInBatch(BatchItemLatch& latch,
                                                         const HiveFileHashes& hashes) {
  if (!hashes.sha1.valid) return std::nullopt;
  BatchGroup& group = latch.Group();
  // The entry must be in the group before the latch is released, because the keys may be collected
  // as soon as the last file has let go.
  Join(group, hashes.sha1);
  latch.ReleaseChecked();
  latch.Release();
  const BatchTurn turn = latch.WaitGroup();
  if (turn == BatchTurn::Failed) return std::nullopt;
  if (turn == BatchTurn::Send) SendBatch(group);

  const std::string text = ReplyFor(group, hashes.sha1);
  if (text.empty()) return std::nullopt;
  std::optional<TivaReply> reply = GetTivaClient().ParseTivaReply(text);
  if (reply) reply->infectionName.clear();
  return reply;
}

}  // namespace vqsm
