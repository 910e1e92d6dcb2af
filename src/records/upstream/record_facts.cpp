#include "records/upstream/record_facts.h"

#include <cstdint>
#include <cwchar>

#include "host/util/text.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

using Id = HiveRecordPropertyId;

constexpr size_t kLongestFirstUrlBlock = 512;
constexpr int kMaxUrlBlocks = 256;

std::wstring ReadWideText(const FileRecordRef& record, Id id) {
  std::wstring text;
  GetHiveDbManager().GetWideStringProperty(record, id, text);
  return text;
}

std::wstring ReadUrlBlock(const FileRecordRef& content, int index) {
  return ReadWideText(content, Id{static_cast<uint32_t>(Id::FirstUrlBlock) + index});
}

/// A URL with a block missing is none: what is left of it would name some other place.
std::wstring JoinUrlBlocks(const FileRecordRef& content) {
  int count = 0;
  wchar_t first[kLongestFirstUrlBlock + 1] = {};
  const std::wstring head = ReadUrlBlock(content, 0);
  if (std::swscanf(head.c_str(), L"Blocks=%3d URL=%512ls", &count, first) != 2) return {};
  if (count < 1 || count > kMaxUrlBlocks) return {};

  std::wstring url = first;
  for (int index = 1; index < count; ++index) {
    const std::wstring block = ReadUrlBlock(content, index);
    if (block.empty()) return {};
    url += block;
  }
  return url;
}

}  // namespace

std::wstring ReadRecordedPath(const FileRecordRef& record) {
  return ReadWideText(record, Id::Path);
}

std::optional<UpstreamTaskRecord> ReadUpstreamTaskRecord(const FileRecordRef& record) {
  return GetHiveDbManager().GetValue<UpstreamTaskRecord>(record, Id::UpstreamTask);
}

bool GetUpstreamContentHashes(const FileRecordRef& record, HiveFileHashes& hashes) {
  const HiveDbManager& database = GetHiveDbManager();
  const uint64_t key = database.GetValue<uint64_t>(record, Id::UpstreamContentKey).value_or(0);
  if (key == 0 || database.IsSecondVersion()) return false;
  const FoundContent content = database.FindContentByKey(key);
  if (!content) return false;
  database.ReadFileHashes(content.Record(), hashes);
  return hashes.sha1.valid;
}

std::wstring GetUpstreamDownloadUrl(const FileRecordRef& record, const HiveFileHashes& hashes) {
  const HiveDbManager& database = GetHiveDbManager();
  std::string url;
  database.GetStringProperty(record, Id::DownloadUrl, url);
  if (!url.empty()) return AnsiToWide(url);
  const FoundContent content = database.FindContentByHashes(hashes);
  return content ? JoinUrlBlocks(content.Record()) : std::wstring();
}

}  // namespace vqsm
