#include "records/upstream/error_log.h"

#include <windows.h>

#include <optional>
#include <span>
#include <string>

#include "host/settings/settings.h"
#include "host/util/clock.h"
#include "host/util/file_system.h"
#include "host/util/handles.h"
#include "host/util/long_paths.h"
#include "host/util/text.h"
#include "records/client/tiva_client.h"
#include "records/upstream/file_facts.h"

namespace vqsm {
namespace {

std::string TextOf(const JsonValue& document, size_t element, const char* key) {
  const CTivaClient& client = GetTivaClient();
  const JsonValue member = client.JsonObjectGet(client.JsonArrayGet(document, element), key);
  return client.JsonGetString(member).value_or("");
}

bool IsExistingFile(const std::wstring& path) {
  return GetFileSizeByFind(ToFileSystemPath(path).c_str()).has_value();
}

void AppendToLog(const std::wstring& folder, const std::string& text) {
  const std::string line = "[" + FormatIsoUtcTime(CurrentUtcTime()) + "] " + text + "\n";
  const HandleHolder log(CreateFileW(JoinPath(folder, L"upstream_error.log").c_str(), GENERIC_WRITE,
                                     0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!log || !SetFilePointerEx(log.Get(), {}, nullptr, FILE_END)) return;
  WriteAll(log.Get(), std::as_bytes(std::span(line)));
}

}  // namespace

void CheckUpstreamHash(const JsonValue& document) {
  const std::wstring& folder = GetSettings().UpstreamCheckLogDir;
  if (folder.empty()) return;
  std::wstring path;
  Utf8ToWide(TextOf(document, kFileElement, "file_path"), path);
  const std::string hash = TextOf(document, kHashElement, "hash");
  if (path.empty() || hash.size() < kSha1Kind.size() || !IsExistingFile(path)) return;

  const std::optional<Sha1Digest> current = ComputeCurrentSha1(path);
  if (current && hash.substr(kSha1Kind.size()) != FormatHex(current->bytes)) {
    AppendToLog(folder, GetTivaClient().JsonToString(document));
  }
}

}  // namespace vqsm
