/// The one binding of the reputation service's client library and of json-c. `Load` runs on the
/// host's thread before scans start; any thread may call the rest, all of which does nothing, and
/// answers false or empty, while the two libraries are not loaded.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/util/digest.h"
#include "host/util/scope_exit.h"
#include "records/client/json_value.h"
#include "records/client/reputation_info.h"
#include "records/client/submission_throttle.h"
#include "vqsm/reputation_client.h"

namespace vqsm {

/// How long a single query may take.
enum class QueryMode : uint32_t {
  Short = 0,   ///< `MaxShortTivaTimeout`.
  Long = 1,    ///< 25 seconds.
  Medium = 2,  ///< Five times `MaxShortTivaTimeout`.
};

struct QueryOptions {
  bool strong = false;
  bool asynchronous = false;  ///< Chooses the library's entry; the caller waits either way.
};

struct TivaBatchResult {
  std::array<uint32_t, 2> clientWords{};
  std::vector<uint8_t> key;
  std::string reply;
};

/// True when the settings ask for reputation.
bool IsReputationClientEnabled();

TivaKeyRecord MakeKeyRecord(const Sha1Digest& sha1);

class CTivaClient : Pinned {
 public:
  CTivaClient();
  ~CTivaClient();

  /// False also when the libraries are loaded already. They are never unloaded.
  bool Load();
  bool IsLoaded() const { return libraries_ != nullptr; }
  bool HasBatchQuery() const;

  /// Asks about a file by its SHA-1. True when a result came back; a record is appended only when
  /// its reply holds a rating.
  bool QueryObject(QueryMode mode, QueryOptions options, const HiveFileHashes& hashes,
                   std::vector<TivaReputationRecord>& records) const;
  bool QueryBatch(std::span<const TivaKeyRecord> keys, std::vector<TivaBatchResult>& results) const;
  /// None unless the text is a JSON object with at least one rating.
  std::optional<TivaReply> ParseTivaReply(std::string_view text) const;

  bool MaySendPrivateData() const;
  /// Sends the document unless the library refuses private data or the throttle drops it.
  void SubmitUpstream(const std::string& document);
  bool MayUploadUrl(const std::wstring& url) const;
  std::wstring StripPrivateDataFromUrl(const std::wstring& url) const;

  // An operation on an empty value, or on a value of the wrong kind, does nothing.

  JsonValue JsonParse(std::string_view text) const;
  JsonValue JsonNewObject() const;
  JsonValue JsonNewArray() const;
  std::string JsonToString(const JsonValue& value) const;
  /// The keys of the object that `text` holds, in its order.
  std::vector<std::string> CollectJsonKeys(std::string_view text) const;

  void JsonAddObject(const JsonValue& object, const char* key, JsonValue value) const;
  void JsonAddString(const JsonValue& object, const char* key, const std::string& value) const;
  /// As UTF-8; adds nothing when the text cannot be converted.
  void JsonAddWideString(const JsonValue& object, const char* key, std::wstring_view value) const;
  void JsonAddInt(const JsonValue& object, const char* key, int32_t value) const;
  void JsonArrayPut(const JsonValue& array, size_t index, JsonValue value) const;

  // These three need entries that json-c may lack, and then find nothing.
  JsonValue JsonArrayGet(const JsonValue& array, size_t index) const;
  JsonValue JsonObjectGet(const JsonValue& object, const char* key) const;
  std::optional<std::string> JsonGetString(const JsonValue& value) const;

 private:
  struct Libraries;

  /// Null while the libraries are not loaded.
  const JsonCApi* Json() const;
  void WriteTraceCopy(const std::string& document);

  std::unique_ptr<Libraries> libraries_;
  SubmissionThrottle throttle_;
  std::atomic<uint32_t> traceCount_ = 0;
};

CTivaClient& GetTivaClient();

}  // namespace vqsm
