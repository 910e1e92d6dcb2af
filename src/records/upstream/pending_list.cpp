#include "records/upstream/pending_list.h"

#include <cstdint>
#include <mutex>
#include <utility>

#include "host/settings/settings.h"
#include "records/hive/hive_db_manager.h"
#include "records/upstream/record_facts.h"
#include "records/upstream/submission.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

void MarkQueued(const FileRecordRef& record) {
  const HiveDbManager& database = GetHiveDbManager();
  if (!record->HasWriteFlag()) {
    record->SetWriteFlag();
    database.SetValue<uint64_t>(record, HiveRecordPropertyId::QueuedForUpstream, 1);
  }
  if (!database.IsSecondVersion()) {
    database.SetValue<uint64_t>(record, HiveRecordPropertyId::QueuedInFirstVersion, 1);
  }
}

}  // namespace

CUpstreamPendingList& GetUpstreamPendingList() {
  static CUpstreamPendingList list;
  return list;
}

bool CUpstreamPendingList::AddFile(const FileRecordRef& record, const IPWH_TaskWrap& task,
                                   IPluginFileNameHandle* handle) {
  if (!AwaitsUpload(record) || !Append(record, task)) {
    DeleteForeignPayloadProperties(record);
    return false;
  }
  WriteUpstreamTaskRecord(record, handle);
  MarkQueued(record);
  return true;
}

bool CUpstreamPendingList::Append(const FileRecordRef& record, const IPWH_TaskWrap& task) {
  UpstreamPendingEntry entry = {.requestedFields = record->GetRequestedFields()};
  if (task.KeepsObjectNameAsGiven()) {
    if (!GetHiveDbManager().ReadSha1Property(record, entry.hashes.sha1)) return false;
  } else {
    entry.path = ReadRecordedPath(record);
    if (entry.path.empty()) return false;
  }
  const std::lock_guard lock(lock_);
  if (entries_.size() > GetSettings().UpstreamLimit) return false;
  entries_.push_back(std::move(entry));
  return true;
}

void CUpstreamPendingList::SubmitDetection(const FileRecordRef& record, const IPWH_TaskWrap& task,
                                           ActionCode action, bool systemWide,
                                           const ObjectScanRequest& request) {
  if (!AwaitsUpload(record)) return;
  RequestFieldsOfDetection(record);
  const std::wstring path = ReadRecordedPath(record);
  if (!WriteUpstreamDetectionRecord(record, task, action, systemWide, request)) return;
  SubmitUpstreamRecord(record);
  RemovePath(path);
}

void CUpstreamPendingList::RemovePath(const std::wstring& path) {
  const std::lock_guard lock(lock_);
  std::erase_if(entries_, [&](const UpstreamPendingEntry& entry) { return entry.path == path; });
}

}  // namespace vqsm
