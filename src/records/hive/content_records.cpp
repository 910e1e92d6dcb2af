// The records that belong to a content, wherever its files lie.
#include <memory>

#include "host/crash/critical_error.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

constexpr uint32_t kLineZeroDigestSearched = 1422;

HiveContentCriterion CriterionFor(HiveRecordPropertyId identity, const ValueBlock& value) {
  return {.propertyId = static_cast<uint32_t>(identity), .value = value.Get()};
}

}  // namespace

FoundContent::FoundContent(const HiveDbManager& manager, const HiveFindResult& result)
    : manager_(&manager),
      result_(result),
      record_(std::make_shared<HiveDbRecord>(manager, result.record)) {}

FoundContent::~FoundContent() {
  if (!record_) return;
  if (manager_->IsOpened()) manager_->api_.HIVE_FindCloseContent(manager_->database_, &result_);
  record_->Close();
}

FileRecordRef HiveDbManager::OpenContent(Id identity, const ValueBlock& value) const {
  if (!IsOpened()) return nullptr;
  const HiveContentCriterion criterion = CriterionFor(identity, value);
  HiveRecordHandle handle = 0;
  if (api_.HIVE_InitiateContentRecord(database_, &criterion, 0, &handle) != VQSM_HIVE_OK ||
      handle == 0) {
    return nullptr;
  }
  return std::make_shared<HiveDbRecord>(*this, handle);
}

std::optional<HiveFindResult> HiveDbManager::FindContent(Id identity,
                                                         const ValueBlock& value) const {
  if (!IsOpened()) return std::nullopt;
  const HiveContentCriterion criterion = CriterionFor(identity, value);
  const HiveContentQuery query = {.count = 1, .criteria = &criterion};
  HiveFindResult result{};
  if (api_.HIVE_FindContentRecords(database_, &query, &result) != VQSM_HIVE_OK) return std::nullopt;
  return result;
}

FileRecordRef HiveDbManager::OpenContentRecordByHashes(const HiveFileHashes& hashes) const {
  if (!hashes.sha256.valid) {
    return hashes.sha1.valid ? OpenContent(Id::Sha1, ValueBlock(hashes.sha1)) : nullptr;
  }
  FileRecordRef record = OpenContent(Id::Sha256, ValueBlock(hashes.sha256));
  if (record) StoreDigests(record, {.sha1 = hashes.sha1});
  return record;
}

FileRecordRef HiveDbManager::OpenContentRecordForFile(const FileRecordRef& fileRecord) const {
  HiveFileHashes hashes;
  ReadFileHashes(fileRecord, hashes);
  return OpenContentRecordByHashes(hashes);
}

FoundContent HiveDbManager::FindContentByHashes(const HiveFileHashes& hashes) const {
  const auto find = [this](Id identity, const auto& digest) -> std::optional<HiveFindResult> {
    if (!digest.valid) return std::nullopt;
    CheckBool(!digest.IsZero(), kLineZeroDigestSearched);
    return FindContent(identity, ValueBlock(digest));
  };
  std::optional<HiveFindResult> result = find(Id::Sha256, hashes.sha256);
  if (!result) result = find(Id::Sha1, hashes.sha1);
  if (!result) return {};
  return {*this, *result};
}

FoundContent HiveDbManager::FindContentByKey(uint64_t key) const {
  const std::optional<HiveFindResult> result = FindContent(Id::ContentKey, ValueBlock(key));
  if (!result) return {};
  return {*this, *result};
}

void HiveDbManager::SetContentScanMark(const FileRecordRef& fileRecord,
                                       const ContentScanMark& mark) const {
  const FileRecordRef content = OpenContentRecordForFile(fileRecord);
  if (!content) return;
  SetValue<ContentScanMark>(content, Id::ContentScanMark, mark);
  content->Commit();
}

}  // namespace vqsm
