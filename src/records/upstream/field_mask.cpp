#include "records/upstream/field_mask.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "records/client/tiva_client.h"

namespace vqsm {
namespace {

struct FieldName {
  std::string_view key;
  UpstreamFieldMask field;
};
constexpr FieldName kFieldNames[] = {
    {"file_path", kFieldFilePath},   {"file_path2", kFieldFilePath}, {"file_info", kFieldFileInfo},
    {"file_info2", kFieldFileInfo2}, {"dl_url", kFieldDownloadUrl},  {"det", kFieldDetection},
    {"fot", kFieldContentHash},      {"sha256", kFieldSha256},       {"sha1", kFieldSha1},
    {"ie_zone", kFieldZone},         {"ac", kFieldPayload},
};

}  // namespace

UpstreamFieldMask ComputeUpstreamFieldMask(const FileRecordRef& record) {
  if (!IsRecordOpen(record)) return 0;
  UpstreamFieldMask mask = 0;
  for (const std::string& key : GetTivaClient().CollectJsonKeys(record->GetRequestedFields())) {
    const FieldName* name = std::ranges::find(kFieldNames, key, &FieldName::key);
    if (name != std::end(kFieldNames)) mask |= name->field;
  }
  return mask;
}

}  // namespace vqsm
