/// The two ways of asking the reputation service about a file's SHA-1: alone, or together with the
/// other files of its batch. Nothing here keeps state; any thread may ask.
#pragma once

#include <optional>

#include "host/util/digest.h"
#include "records/client/tiva_client.h"

namespace vqsm {

class BatchItemLatch;

/// Both answer none without a valid SHA-1, and when the service gave no rating.
class ReputationLookup {
 public:
  /// Also offers the answer to the content records.
  static std::optional<TivaReply> Lookup(QueryMode mode, QueryOptions options,
                                         const HiveFileHashes& hashes);
  /// Waits until every file of the batch has arrived or finished, and one of their threads has sent
  /// the query. The answer has no infection name.
  static std::optional<TivaReply> LookupInBatch(BatchItemLatch& latch,
                                                const HiveFileHashes& hashes);
};

}  // namespace vqsm
