#include "records/client/tiva_library.h"

#include <windows.h>

#include "host/crash/critical_error.h"
#include "host/util/boundary.h"
#include "host/util/libraries.h"
#include "host/util/module_exit.h"

namespace vqsm {
namespace {

constexpr uint32_t kLineCloseQueryEvent = 179;
constexpr uint32_t kLineCloseBatchEvent = 308;
constexpr uint32_t kLineSetBatchEvent = 332;
constexpr uint32_t kLineWaitBatchEvent = 382;

struct TivaQueryContext {
  TivaQueryResult* result = nullptr;
  CheckedHandle answered;
};

struct TivaBatchContext {
  std::vector<TivaBatchResult>& results;
  CheckedHandle answered;
};

CheckedHandle CreateAnsweredEvent(uint32_t closeLine) {
  return CheckedHandle(CreateAutoResetEvent(), {closeLine});
}

void VQSM_STDCALL OnQueryAnswered(void* context, TivaQueryResult* result) {
  auto& query = *static_cast<TivaQueryContext*>(context);
  query.result = result;
  SetEvent(query.answered.Get());
}

TivaBatchResult CopyOf(const TivaBatchItem& item) {
  TivaBatchResult result = {.clientWords = std::to_array(item.clientWords)};
  if (item.key) result.key.assign(item.key, item.key + item.keyLength);
  if (item.reply) result.reply.assign(item.reply, item.replyLength);
  return result;
}

void VQSM_STDCALL OnBatchAnswered(const TivaBatchItem* items, uint32_t count, void* context) {
  auto& batch = *static_cast<TivaBatchContext*>(context);
  for (const TivaBatchItem& item : std::span(items, items ? count : 0)) {
    // A reply that is too large to copy leaves only its own file unanswered.
    AtBoundary([&] { batch.results.push_back(CopyOf(item)); });
  }
  CheckBool(SetEvent(batch.answered.Get()), kLineSetBatchEvent);
}

}  // namespace

ModuleHolder TivaApi::Bind(const std::wstring& path) {
  const ExportTableEntry table[] = {
      {initialize, "tiva_initialize"},
      {shutdown, "tiva_shutdown"},
      {query, "tiva_query_1"},
      {freeResult, "tiva_free_result_1"},
      {submit, "tiva_submit"},
      {okToSendPrivateData, "tiva_ok_to_send_private_upstream_data"},
      {okToSendUrl, "tiva_ok_to_send_url_upstream"},
      {stripUrl, "tiva_strip_private_data_from_upstream_url"},
      {queryAsync, "tiva_query_async_1"},
      {uncalledOrdinals[0], MAKEINTRESOURCEA(11)},
      {uncalledOrdinals[1], MAKEINTRESOURCEA(12)},
      {uncalledOrdinals[2], MAKEINTRESOURCEA(13)},
      {uncalledOrdinals[3], MAKEINTRESOURCEA(17)},
      {uncalledOrdinals[4], MAKEINTRESOURCEA(41)},
      {queryBatch, MAKEINTRESOURCEA(VQSM_TIVA_BATCH_ORDINAL), Export::Optional},
  };
  return BindLibrary(path, table);
}

QueryResultHolder TivaApi::RunQuery(const Sha1Digest& sha1, QueryOptions options,
                                    uint32_t timeoutMs) const {
  const uint8_t flags = options.strong ? VQSM_TIVA_QUERY_STRONG : VQSM_TIVA_QUERY_PLAIN;
  TivaQueryContext context;
  if (!options.asynchronous) {
    query(sha1.bytes.data(), flags, timeoutMs, &context.result);
    return {context.result, freeResult};
  }
  context.answered = CreateAnsweredEvent(kLineCloseQueryEvent);
  if (context.answered &&
      queryAsync(sha1.bytes.data(), flags, timeoutMs, CountedCallback<OnQueryAnswered>::Enter,
                 &context) == VQSM_TIVA_OK) {
    WaitForSingleObject(context.answered.Get(), INFINITE);
  }
  return {context.result, freeResult};
}

bool TivaApi::RunBatchQuery(std::span<const TivaKeyRecord> keys, uint32_t timeoutMs,
                            std::vector<TivaBatchResult>& results) const {
  TivaBatchContext context = {results, CreateAnsweredEvent(kLineCloseBatchEvent)};
  if (!context.answered ||
      queryBatch(keys.data(), sizeof(TivaKeyRecord), keys.size(), timeoutMs,
                 CountedCallback<OnBatchAnswered>::Enter, &context) != VQSM_TIVA_OK) {
    return false;
  }
  CheckWait(WaitForSingleObject(context.answered.Get(), INFINITE), kLineWaitBatchEvent);
  return true;
}

}  // namespace vqsm
