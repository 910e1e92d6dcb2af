/// A stand-in for the reputation service's client library. It uses no network: three text files
/// beside the DLL take the place of the service.
///
/// "tiva_replies.txt" is read anew for every call, and may be missing. Its lines:
///
///     # A comment.
///     <SHA-1 in hexadecimal> <reply>   the reply, sent as it stands; the last such line counts
///     * <reply>                        for all other files, which otherwise get an empty reply
///     fail-queries                     every query fails at once, without a result or a callback
///     refuse-private-data              no upstream document may be sent
///     refuse-urls                      no URL may be sent
///
/// "tiva_queries.log" gets a line for each query, also for one that fails:
///
///     single <flags, decimal> <timeout in ms> <SHA-1>
///     async <flags, decimal> <timeout in ms> <SHA-1>
///     batch <timeout in ms> <SHA-1> <SHA-1>...
///
/// "tiva_submissions.txt" gets each upstream document, followed by a line feed.
///
/// Callbacks come on a thread of their own. The private data of a URL is its user name and
/// password, its query and its fragment.

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "reputation_client/service_files.h"
#include "vqsm/reputation_client.h"

namespace {

struct Result : TivaQueryResult {
  std::string text;
};

struct BatchAnswer {
  TivaKeyRecord key;
  std::string reply;
};

template <typename Body>
int Attempt(const Body& body) noexcept {
  try {
    return body() ? VQSM_TIVA_OK : VQSM_TIVA_FAILED;
  } catch (...) {
    return VQSM_TIVA_FAILED;
  }
}

std::string Hex(const uint8_t* sha1) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : std::span(sha1, sizeof(TivaKeyRecord::sha1))) {
    text += kDigits[byte / kDigits.size()];
    text += kDigits[byte % kDigits.size()];
  }
  return text;
}

/// Null when the query is to fail.
std::unique_ptr<Result> Answer(const std::string& kind, const uint8_t* sha1, uint8_t flags,
                               uint32_t timeoutMs) {
  const std::string key = Hex(sha1);
  tiva::LogQuery(kind + " " + std::to_string(flags) + " " + std::to_string(timeoutMs) + " " + key);
  const tiva::Replies replies = tiva::ReadReplies();
  if (replies.failQueries) return nullptr;
  auto result = std::make_unique<Result>();
  result->text = replies.For(key);
  result->reply = result->text.data();
  result->replyLength = result->text.size();
  return result;
}

TivaBatchItem ItemFor(const BatchAnswer& answer) {
  return {.keyLength = sizeof(answer.key),
          .key = reinterpret_cast<const uint8_t*>(&answer.key),
          .replyLength = answer.reply.size(),
          .reply = answer.reply.data()};
}

/// Not a detached `std::thread`: with this toolchain, one now and then starts without its state.
template <typename Body>
bool RunOnNewThread(Body body) {
  struct Start {
    static DWORD WINAPI Run(void* state) {
      (*std::unique_ptr<Body>(static_cast<Body*>(state)))();
      return 0;
    }
  };
  auto state = std::make_unique<Body>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, Start::Run, state.get(), 0, nullptr);
  if (!thread) return false;
  CloseHandle(thread);
  return state.release() != nullptr;  // The thread frees it.
}

bool DeliverLater(std::vector<BatchAnswer> answers, TivaBatchCallback* callback, void* context) {
  // In reverse, as a reminder that the service answers in any order.
  std::vector<TivaBatchItem> items(answers.size());
  std::ranges::transform(answers, items.rbegin(), ItemFor);
  return RunOnNewThread([answers = std::move(answers), items = std::move(items), callback,
                         context] { callback(items.data(), items.size(), context); });
}

std::wstring WithoutPrivateData(std::wstring url) {
  constexpr std::wstring_view kAfterScheme = L"://";
  url = url.substr(0, url.find_first_of(L"?#"));
  const size_t scheme = url.find(kAfterScheme);
  const size_t host = scheme == std::wstring::npos ? 0 : scheme + kAfterScheme.size();
  const size_t at = url.rfind(L'@', url.find(L'/', host));
  if (at != std::wstring::npos && at >= host) url.erase(host, at + 1 - host);
  return url;
}

int Permit(bool tiva::Replies::* refusal, uint8_t& answer) {
  return Attempt([&] {
    answer = tiva::ReadReplies().*refusal ? 0 : VQSM_TIVA_PERMITTED;
    return true;
  });
}

}  // namespace

extern "C" {

// Declared by their types, so that the compiler holds the definitions to the interface.
TivaInitializeFunction tiva_initialize;
TivaQueryFunction tiva_query_1;
TivaQueryAsyncFunction tiva_query_async_1;
TivaFreeResultFunction tiva_free_result_1;
TivaQueryBatchFunction QueryBatch;
TivaSubmitFunction tiva_submit;
TivaOkToSendPrivateDataFunction tiva_ok_to_send_private_upstream_data;
TivaOkToSendUrlFunction tiva_ok_to_send_url_upstream;
TivaStripUrlFunction tiva_strip_private_data_from_upstream_url;

int tiva_initialize(uint32_t /*services*/) { return VQSM_TIVA_OK; }

int tiva_query_1(const uint8_t* sha1, uint8_t flags, uint32_t timeoutMs, TivaQueryResult** result) {
  return Attempt([&] {
    *result = Answer("single", sha1, flags, timeoutMs).release();
    return *result != nullptr;
  });
}

int tiva_query_async_1(const uint8_t* sha1, uint8_t flags, uint32_t timeoutMs,
                       TivaQueryCallback* callback, void* context) {
  return Attempt([&] {
    std::unique_ptr<Result> result = Answer("async", sha1, flags, timeoutMs);
    if (!result) return false;
    return RunOnNewThread([result = std::move(result), callback, context]() mutable {
      callback(context, result.release());
    });
  });
}

void tiva_free_result_1(TivaQueryResult* result) {
  const std::unique_ptr<Result> owner(static_cast<Result*>(result));
}

int QueryBatch(const TivaKeyRecord* keys, uint32_t keySize, uint32_t count, uint32_t timeoutMs,
               TivaBatchCallback* callback, void* context) {
  return Attempt([&] {
    if (keySize != sizeof(TivaKeyRecord)) return false;
    const tiva::Replies replies = tiva::ReadReplies();
    std::string line = "batch " + std::to_string(timeoutMs);
    std::vector<BatchAnswer> answers;
    for (const TivaKeyRecord& key : std::span(keys, count)) {
      const std::string sha1 = Hex(key.sha1);
      line.append(" ").append(sha1);
      answers.push_back({key, key.kind == VQSM_TIVA_KEY_SHA1 ? replies.For(sha1) : ""});
    }
    tiva::LogQuery(line);
    if (replies.failQueries) return false;
    return DeliverLater(std::move(answers), callback, context);
  });
}

int tiva_submit(const char* document) {
  return Attempt([&] { return tiva::AppendSubmission(document); });
}

int tiva_ok_to_send_private_upstream_data(uint8_t* answer) {
  return Permit(&tiva::Replies::refusePrivateData, *answer);
}

int tiva_ok_to_send_url_upstream(const wchar_t* /*url*/, uint8_t* answer) {
  return Permit(&tiva::Replies::refuseUrls, *answer);
}

int tiva_strip_private_data_from_upstream_url(wchar_t* url) {
  return Attempt([&] {
    const std::wstring stripped = WithoutPrivateData(url);
    std::copy_n(stripped.c_str(), stripped.size() + 1, url);
    return true;
  });
}

int Unsupported() { return VQSM_TIVA_FAILED; }

}  // extern "C"
