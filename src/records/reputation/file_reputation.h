/// A file's reputation, from its records or else from the service, and what an answer leaves in the
/// file record. The thread that scans the file calls these; the record may be null.
#pragma once

#include <cstdint>

#include "host/util/digest.h"
#include "records/client/reputation_info.h"
#include "records/hive/hive_db_record.h"
#include "records/reputation/reputation_checker.h"

namespace vqsm {

class IPWH_TaskWrap;

/// True when the record holds an answer that has not expired and is about the file's content.
bool GetCachedReputation(const ReputationSubject& subject, const FileRecordRef& record,
                         TivaReputationInfo& info, uint32_t& secondsLeft);

/// True when the file with these digests is clean. The record must be current.
bool LookupReputation(FileState state, const FileRecordRef& record, const HiveFileHashes& hashes,
                      const IPWH_TaskWrap& task, uint32_t& secondsLeft);

/// Removes what another component has left for an upload, unless the file is a candidate for one.
void ClearPendingUpstreamPayload(const FileRecordRef& record);

}  // namespace vqsm
