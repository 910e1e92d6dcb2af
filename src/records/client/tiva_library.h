/// The functions of the reputation service's client library, and the two ways of waiting for its
/// answers. For `CTivaClient` alone; read-only once it is bound.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/util/handles.h"
#include "records/client/tiva_client.h"
#include "vqsm/reputation_client.h"

namespace vqsm {

using QueryResultHolder = std::unique_ptr<TivaQueryResult, TivaFreeResultFunction*>;

struct TivaApi {
  /// None unless every required export is there.
  ModuleHolder Bind(const std::wstring& path);

  /// Null when no result came back.
  QueryResultHolder RunQuery(const Sha1Digest& sha1, QueryOptions options,
                             uint32_t timeoutMs) const;
  bool RunBatchQuery(std::span<const TivaKeyRecord> keys, uint32_t timeoutMs,
                     std::vector<TivaBatchResult>& results) const;

  TivaInitializeFunction* initialize = nullptr;
  TivaUncalledFunction* shutdown = nullptr;
  TivaQueryFunction* query = nullptr;
  TivaFreeResultFunction* freeResult = nullptr;
  TivaSubmitFunction* submit = nullptr;
  TivaOkToSendPrivateDataFunction* okToSendPrivateData = nullptr;
  TivaOkToSendUrlFunction* okToSendUrl = nullptr;
  TivaStripUrlFunction* stripUrl = nullptr;
  TivaQueryAsyncFunction* queryAsync = nullptr;
  TivaQueryBatchFunction* queryBatch = nullptr;  ///< Optional.
  std::array<TivaUncalledFunction*, 5> uncalledOrdinals{};
};

}  // namespace vqsm
