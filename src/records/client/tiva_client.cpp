#include "records/client/tiva_client.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/clock.h"
#include "host/util/file_system.h"
#include "host/util/libraries.h"
#include "host/util/module_exit.h"
#include "records/client/json_c_api.h"
#include "records/client/tiva_library.h"

namespace vqsm {
namespace {

constexpr uint32_t kLongTimeoutMs = 25000;
constexpr uint32_t kMediumTimeoutFactor = 5;
constexpr size_t kMaxCurrentDirectory = 520;

uint32_t TimeoutOf(QueryMode mode) {
  if (mode == QueryMode::Long) return kLongTimeoutMs;
  const uint32_t shortTimeout = GetSettings().MaxShortTivaTimeout;
  return mode == QueryMode::Medium ? kMediumTimeoutFactor * shortTimeout : shortTimeout;
}

/// Never the current directory or the search path, where others may have put a DLL.
std::vector<std::wstring> FoldersToTry() {
  const std::wstring& installation = GetSettings().reputationClientFolder;
  if (!installation.empty()) return {installation};
  return {GetHostFolder(), GetBaseFolder()};
}

/// The client library looks for its own files in the current directory while it starts.
void InitializeInInstallationFolder(const TivaApi& tiva) {
  std::array<wchar_t, kMaxCurrentDirectory> previous{};
  GetCurrentDirectoryW(previous.size(), previous.data());
  const ScopeExit restore([&] {
    if (previous.front() != L'\0') SetCurrentDirectoryW(previous.data());
  });
  const std::wstring& installation = GetSettings().reputationClientFolder;
  if (!installation.empty()) SetCurrentDirectoryW(installation.c_str());
  tiva.initialize(VQSM_TIVA_ALL_SERVICES);
}

std::string WithCrLf(std::string_view text) {
  std::string converted;
  for (const char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

}  // namespace

struct CTivaClient::Libraries {
  /// Both DLLs come from one folder, and stay loaded only together.
  bool Bind(const std::wstring& folder) {
    ModuleHolder jsonModule = json.Bind(JoinPath(folder, L"json_c.dll"));
    if (!jsonModule) return false;
    ModuleHolder tivaModule = tiva.Bind(JoinPath(folder, L"tivaclientlib.dll"));
    if (!tivaModule) return false;
    jsonModule.Release();
    tivaModule.Release();
    return true;
  }

  JsonCApi json;
  TivaApi tiva;
};

bool IsReputationClientEnabled() {
  return (GetSettings().ULFlags & (kUlReputationOfScannedFiles | kUlReputationOfRequestFiles)) != 0;
}

TivaKeyRecord MakeKeyRecord(const Sha1Digest& sha1) {
  TivaKeyRecord record = {.kind = VQSM_TIVA_KEY_SHA1};
  std::ranges::copy(sha1.bytes, record.sha1);
  return record;
}

CTivaClient& GetTivaClient() {
  static CTivaClient client;
  return client;
}

CTivaClient::CTivaClient() = default;
// The client library is never shut down, and its thread may still be returning from a callback.
CTivaClient::~CTivaClient() { WaitForThreadsToLeave(); }

bool CTivaClient::Load() {
  if (IsLoaded()) return false;
  for (const std::wstring& folder : FoldersToTry()) {
    auto libraries = std::make_unique<Libraries>();
    if (!libraries->Bind(folder)) continue;
    InitializeInInstallationFolder(libraries->tiva);
    libraries_ = std::move(libraries);
    return true;
  }
  return false;
}

const JsonCApi* CTivaClient::Json() const { return IsLoaded() ? &libraries_->json : nullptr; }

bool CTivaClient::HasBatchQuery() const {
  return IsLoaded() && libraries_->tiva.queryBatch != nullptr;
}

bool CTivaClient::QueryObject(QueryMode mode, QueryOptions options, const HiveFileHashes& hashes,
                              std::vector<TivaReputationRecord>& records) const {
  if (!IsLoaded() || !hashes.sha1.valid) return false;
  if (GetSettings().TivaPositiveResponseSimulation != 0) {
    records.push_back({{.info = {.nhR = kWorstCleanRating}}, hashes});
    return true;
  }
  const QueryResultHolder result = libraries_->tiva.RunQuery(hashes.sha1, options, TimeoutOf(mode));
  if (!result) return false;
  if (!result->reply) return true;
  if (auto reply = ParseTivaReply({result->reply, result->replyLength})) {
    records.push_back({std::move(*reply), hashes});
  }
  return true;
}

bool CTivaClient::QueryBatch(std::span<const TivaKeyRecord> keys,
                             std::vector<TivaBatchResult>& results) const {
  return HasBatchQuery() &&
         libraries_->tiva.RunBatchQuery(keys, TimeoutOf(QueryMode::Medium), results);
}

bool CTivaClient::MaySendPrivateData() const {
  uint8_t answer = 0;
  return IsLoaded() && libraries_->tiva.okToSendPrivateData(&answer) == VQSM_TIVA_OK &&
         answer == VQSM_TIVA_PERMITTED;
}

void CTivaClient::SubmitUpstream(const std::string& document) {
  const EngineHostSettings& settings = GetSettings();
  if (!MaySendPrivateData() || !throttle_.Admit(settings.UpstreamLimit, settings.UpstreamPeriod)) {
    return;
  }
  libraries_->tiva.submit(document.c_str());
  WriteTraceCopy(document);
}

void CTivaClient::WriteTraceCopy(const std::string& document) {
  const std::wstring& folder = GetSettings().TraceUpstreamDir;
  if (folder.empty()) return;
  const std::wstring name =
      FormatCurrentFileTime() + L"_" + std::to_wstring(++traceCount_) + L".json.txt";
  const std::string text = WithCrLf(document);
  WriteWholeFile(JoinPath(folder, name), std::as_bytes(std::span(text)));
}

bool CTivaClient::MayUploadUrl(const std::wstring& url) const {
  uint8_t answer = 0;
  return IsLoaded() && libraries_->tiva.okToSendUrl(url.c_str(), &answer) == VQSM_TIVA_OK &&
         answer == VQSM_TIVA_PERMITTED;
}

std::wstring CTivaClient::StripPrivateDataFromUrl(const std::wstring& url) const {
  if (!IsLoaded() || url.empty()) return {};
  std::wstring buffer = url;
  if (libraries_->tiva.stripUrl(buffer.data()) != VQSM_TIVA_OK) return {};
  return buffer.substr(0, buffer.find(L'\0'));
}

}  // namespace vqsm
