/// What the database knows about a file, much of it from the product's other components. Called by
/// the thread that the record belongs to.
#pragma once

#include <optional>
#include <string>

#include "host/util/digest.h"
#include "records/hive/hive_db_record.h"
#include "records/upstream/upstream_records.h"

namespace vqsm {

/// Empty when the database does not give it.
std::wstring ReadRecordedPath(const FileRecordRef& record);
std::optional<UpstreamTaskRecord> ReadUpstreamTaskRecord(const FileRecordRef& record);

/// Follows the file's content key to that content's digests. True when the SHA-1 is among them.
bool GetUpstreamContentHashes(const FileRecordRef& record, HiveFileHashes& hashes);
/// Where the file came from, by its own record or that of its content; empty when unknown.
std::wstring GetUpstreamDownloadUrl(const FileRecordRef& record, const HiveFileHashes& hashes);

}  // namespace vqsm
