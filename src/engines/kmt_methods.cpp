// The system-scan engine's dynamic methods.
#include <algorithm>
#include <cstring>
#include <span>

#include "engines/kmt_plugin.h"
#include "host/util/bounded_text.h"

namespace vqsm {
namespace {

/// None when the path would reach beyond `rest`, the bytes that follow the record's fixed part.
std::optional<ScanFolderEntry> ReadFolderEntry(const KmtFolderRecord& record,
                                               std::span<const std::byte> rest) {
  if (record.pathLength > rest.size() / sizeof(wchar_t)) return std::nullopt;
  std::wstring path(record.pathLength, L'\0');
  std::memcpy(path.data(), rest.data(), path.size() * sizeof(wchar_t));
  const auto ids = std::span(record.processIds)
                       .first(std::min<size_t>(record.processCount, std::size(record.processIds)));
  return ScanFolderEntry{path.substr(0, path.find(L'\0')), {ids.begin(), ids.end()}};
}

std::optional<std::vector<ScanFolderEntry>> ReadFolderList(std::span<const std::byte> records,
                                                           uint32_t count) {
  std::vector<ScanFolderEntry> entries;
  KmtFolderRecord record{};
  while (entries.size() < count && records.size() >= sizeof(record)) {
    std::memcpy(&record, records.data(), sizeof(record));
    std::optional<ScanFolderEntry> entry = ReadFolderEntry(record, records.subspan(sizeof(record)));
    if (!entry) return std::nullopt;
    // Records that overlap could name the same bytes over and over.
    const size_t used = sizeof(record) + entry->path.size() * sizeof(wchar_t);
    entries.push_back(std::move(*entry));
    if (record.size < used || record.size > records.size()) break;
    records = records.subspan(record.size);
  }
  return entries;
}

}  // namespace

bool KmtPlugin::ExecuteDynamicMethod(uint32_t method, const void* input, void* output) {
  const EngineUseGuard use = UseEngine();
  return use.Offers(EngineFunction::KmtExecuteDynamicMethod) &&
         Call(Extension().kmtExecuteDynamicMethod, method, input, output) == 0;
}

std::optional<uint32_t> KmtPlugin::AskForWord(uint32_t method, const void* input, uint32_t preset) {
  KmtWordOutput output{.size = sizeof(output), .value = preset};
  if (!ExecuteDynamicMethod(method, input, &output)) return std::nullopt;
  return output.value;
}

std::optional<uint32_t> KmtPlugin::InvokeDynamicMethod1(const char* path, bool utf8Path) {
  const KmtVetoInput input{.size = sizeof(input), .path = path, .utf8Path = utf8Path};
  return AskForWord(VQSM_KMT_METHOD_VETO, &input);
}

std::optional<uint32_t> KmtPlugin::InvokeDynamicMethod2(const char* detection, const char* path,
                                                        uint32_t detectionFlags, bool option) {
  const KmtAdviseInput input{.size = sizeof(input),
                             .path = path,
                             .detection = detection,
                             .detectionFlags = detectionFlags,
                             .option = option};
  return AskForWord(VQSM_KMT_METHOD_ADVISE, &input);
}

std::optional<std::wstring> KmtPlugin::InvokeDynamicMethod4(const wchar_t* path) {
  const KmtPathInput input{.size = sizeof(input), .path = path};
  KmtCopyOutput output{.size = sizeof(output)};
  if (!ExecuteDynamicMethod(VQSM_KMT_METHOD_COPY_FILE, &input, &output) || output.status != 0) {
    return std::nullopt;
  }
  return std::wstring(FieldText(output.path));
}

bool KmtPlugin::InvokeDynamicMethod5(const wchar_t* copy) {
  const KmtPathInput input{.size = sizeof(input), .path = copy};
  return ExecuteDynamicMethod(VQSM_KMT_METHOD_RELEASE_COPY, &input, nullptr);
}

bool KmtPlugin::InvokeDynamicMethod7(const wchar_t* path, uint32_t processId) {
  const KmtProcessInput input{.size = sizeof(input), .path = path, .processId = processId};
  return processId == 0 || AskForWord(VQSM_KMT_METHOD_END_PROCESS, &input).has_value();
}

bool KmtPlugin::InvokeDynamicMethod8(const char* path, const char* shortName, ActionCode action,
                                     uint32_t flags) {
  const KmtOutcomeInput input{.size = sizeof(input),
                              .path = path,
                              .shortName = shortName,
                              .action = static_cast<uint32_t>(action),
                              .flags = flags};
  return AskForWord(VQSM_KMT_METHOD_OUTCOME, &input, /*preset=*/1) == 0U;
}

std::optional<std::vector<ScanFolderEntry>> KmtPlugin::GetScanFolderList() {
  const KmtFolderListInput input{.size = sizeof(input), .outputBytes = VQSM_KMT_FOLDER_LIST_BYTES};
  KmtFolderListOutput head{.size = sizeof(head)};
  std::vector<std::byte> output(input.outputBytes);
  std::memcpy(output.data(), &head, sizeof(head));
  if (!ExecuteDynamicMethod(VQSM_KMT_METHOD_FOLDER_LIST, &input, output.data())) {
    return std::nullopt;
  }
  std::memcpy(&head, output.data(), sizeof(head));
  if (head.status != 0) return std::nullopt;
  return ReadFolderList(std::span(output).subspan(offsetof(KmtFolderListOutput, firstRecord)),
                        head.recordCount);
}

std::optional<KmtEngineVersion> KmtPlugin::GetEngineVersion() {
  KmtVersionOutput output{.size = sizeof(output)};
  if (!ExecuteDynamicMethod(VQSM_KMT_METHOD_VERSION, nullptr, &output)) return std::nullopt;
  return KmtEngineVersion{output.major, output.minor, output.build};
}

}  // namespace vqsm
