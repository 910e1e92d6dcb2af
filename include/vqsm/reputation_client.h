/// The client library of the reputation service, `tivaclientlib.dll`: what the scanner manager
/// passes to it and relies on. Many threads call it at once, and it is never unloaded.
///
/// A reply is a JSON object. "gen_r", "hi_r", "hy_r", "aq_r", "nh_r", "umi" and "p_r" are ratings:
/// for "gen_r" and "nh_r", up to 9 is clean and 90 to 100 malicious. "ttls" is the number of
/// seconds for which the reply holds, "infname" an infection name, and the keys of "upstr" name
/// what the service wants to be told about the file.
#pragma once

#include "vqsm/abi.h"

#ifdef __cplusplus
extern "C" {
#endif

/// What the functions answer. The scanner manager only tells success from the rest.
enum { VQSM_TIVA_OK = 0, VQSM_TIVA_FAILED = 1 };

/// The argument of `tiva_initialize`.
enum { VQSM_TIVA_ALL_SERVICES = 15 };

/// Flags of a single query.
enum { VQSM_TIVA_QUERY_PLAIN = 0x01, VQSM_TIVA_QUERY_STRONG = 0x81 };

/// The one answer of the two `tiva_ok_to_send_` functions that permits sending.
enum { VQSM_TIVA_PERMITTED = 1 };

/// The batch query is exported by this ordinal, and may be missing. The ordinals 11, 12, 13, 17 and
/// 41 must be exported, but are never called.
enum { VQSM_TIVA_BATCH_ORDINAL = 40 };

/// The head of the block that answers a single query.
typedef struct TivaQueryResult {
  uint32_t reserved;
  const char* reply;  ///< Need not be terminated.
  uint32_t replyLength;
} TivaQueryResult;
VQSM_PIN_OFFSET(TivaQueryResult, reply, 4);
VQSM_PIN_OFFSET(TivaQueryResult, replyLength, 8);

enum { VQSM_TIVA_KEY_SHA1 = 1 };

/// One file of a batch query.
typedef struct TivaKeyRecord {
  uint8_t kind;  ///< `VQSM_TIVA_KEY_SHA1`.
  uint8_t sha1[20];
} TivaKeyRecord;
VQSM_PIN_SIZE(TivaKeyRecord, 21);

/// One answer of a batch query, valid during the callback. The order of the answers is free.
typedef struct TivaBatchItem {
  uint32_t clientWords[2];  ///< Not interpreted.
  uint32_t keyLength;
  const uint8_t* key;  ///< The key record that is answered.
  uint32_t replyLength;
  const char* reply;
} TivaBatchItem;
VQSM_PIN_SIZE(TivaBatchItem, 24);
VQSM_PIN_OFFSET(TivaBatchItem, keyLength, 8);
VQSM_PIN_OFFSET(TivaBatchItem, key, 12);
VQSM_PIN_OFFSET(TivaBatchItem, replyLength, 16);
VQSM_PIN_OFFSET(TivaBatchItem, reply, 20);

/// A call that succeeded is followed by exactly one callback, on any thread; its caller waits for
/// that without a time limit.
typedef void VQSM_STDCALL TivaQueryCallback(void* context, TivaQueryResult* result);
typedef void VQSM_STDCALL TivaBatchCallback(const TivaBatchItem* items, uint32_t count,
                                            void* context);

/// "tiva_initialize"
typedef int VQSM_CDECL TivaInitializeFunction(uint32_t services);
/// "tiva_query_1"; the result stays null when there is no answer.
typedef int VQSM_CDECL TivaQueryFunction(const uint8_t* sha1, uint8_t flags, uint32_t timeoutMs,
                                         TivaQueryResult** result);
/// "tiva_query_async_1"
typedef int VQSM_CDECL TivaQueryAsyncFunction(const uint8_t* sha1, uint8_t flags,
                                              uint32_t timeoutMs, TivaQueryCallback* callback,
                                              void* context);
/// "tiva_free_result_1"
typedef void VQSM_CDECL TivaFreeResultFunction(TivaQueryResult* result);
/// `VQSM_TIVA_BATCH_ORDINAL`
typedef int VQSM_CDECL TivaQueryBatchFunction(const TivaKeyRecord* keys, uint32_t keySize,
                                              uint32_t count, uint32_t timeoutMs,
                                              TivaBatchCallback* callback, void* context);
/// "tiva_submit"
typedef int VQSM_CDECL TivaSubmitFunction(const char* document);
/// "tiva_ok_to_send_private_upstream_data"
typedef int VQSM_CDECL TivaOkToSendPrivateDataFunction(uint8_t* answer);
/// "tiva_ok_to_send_url_upstream"
typedef int VQSM_CDECL TivaOkToSendUrlFunction(const wchar_t* url, uint8_t* answer);
/// "tiva_strip_private_data_from_upstream_url"; shortens the text in place.
typedef int VQSM_CDECL TivaStripUrlFunction(wchar_t* url);
/// "tiva_shutdown" and the five ordinals that are never called.
typedef int VQSM_CDECL TivaUncalledFunction(void);

#ifdef __cplusplus
}
#endif
