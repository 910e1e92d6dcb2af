// The properties that engines read and write through their host service.
#include <algorithm>

#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

/// Far above any property; a larger size is a negative or uninitialised number.
constexpr uint32_t kMaxPropertySize = 16 * 1024 * 1024;

bool IsWellFormed(uint32_t mode, const void* buffer, uint32_t size) {
  if (!buffer && size != 0) return false;
  return mode == VQSM_PROPERTY_GET || (mode == VQSM_PROPERTY_SET && size <= kMaxPropertySize);
}

}  // namespace

struct HiveDbManager::EngineRequest {
  bool isWrite;
  ZnaPropertyOptions options;
  std::span<std::byte> buffer;
  uint32_t* sizeOut;
};

HiveResultCode HiveDbManager::AccessRecordProperty(const FileRecordRef& record, uint32_t id,
                                                   uint32_t mode, const ZnaPropertyOptions* options,
                                                   void* buffer, uint32_t size,
                                                   uint32_t* sizeOut) const {
  if (!IsEnabled()) return HiveResultCode::Failed;
  if (!options || !IsWellFormed(mode, buffer, size)) return HiveResultCode::BadArguments;
  const EngineRequest request = {
      .isWrite = mode == VQSM_PROPERTY_SET,
      .options = *options,
      .buffer = {static_cast<std::byte*>(buffer), std::min(size, kMaxPropertySize)},
      .sizeOut = sizeOut,
  };
  return record ? AccessFileProperty(record, Id{id}, request) : AccessKeyedContent(id, request);
}

HiveResultCode HiveDbManager::Perform(const FileRecordRef& record, Id id,
                                      const EngineRequest& request, uint64_t expiry) const {
  if (request.isWrite) {
    if (request.sizeOut) *request.sizeOut = 0;
    return SetProperty(record, id, request.buffer, expiry);
  }
  const PropertyRead read = GetProperty(record, id, request.buffer);
  if (request.sizeOut && read.Exists()) *request.sizeOut = read.size;
  return read.code;
}

HiveResultCode HiveDbManager::AccessFileProperty(const FileRecordRef& record, Id id,
                                                 const EngineRequest& request) const {
  const bool contentOnly = (request.options.flags & VQSM_PROPERTY_CONTENT_ONLY) != 0;
  const bool contentToo = (request.options.flags & VQSM_PROPERTY_CONTENT_TOO) != 0;
  if ((contentOnly && contentToo) || !record->IsOpen()) return HiveResultCode::BadArguments;

  if (contentOnly || (contentToo && request.isWrite)) {
    const FileRecordRef content = OpenContentRecordForFile(record);
    if (!content) return HiveResultCode::Failed;
    const HiveResultCode result = Perform(content, id, request);
    content->Commit();
    if (contentOnly) return result;
  }

  const HiveResultCode result = Perform(record, id, request);
  if (request.isWrite || !contentToo || result != HiveResultCode::NotFound) return result;
  const FileRecordRef content = OpenContentRecordForFile(record);
  return content ? Perform(content, id, request) : HiveResultCode::Failed;
}

HiveResultCode HiveDbManager::AccessKeyedContent(uint32_t key, const EngineRequest& request) const {
  if (!IsOpened()) return HiveResultCode::Failed;
  const FoundContent found = FindContentByKey(key);
  FileRecordRef content = found.Record();
  if (!content && request.isWrite) content = OpenContent(Id::ContentKey, ValueBlock(key));
  if (!content) return HiveResultCode::NotFound;

  const HiveResultCode result =
      Perform(content, Id::EngineData, request, ExpiryAfter(request.options.secondsToLive));
  if (request.isWrite) {
    content->Commit();
  } else {
    content->Close();
  }
  return result;
}

}  // namespace vqsm
