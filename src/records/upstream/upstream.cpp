#include "records/upstream/upstream.h"

#include "engines/file_name_handle.h"
#include "host/settings/settings.h"
#include "records/hive/hive_db_manager.h"
#include "records/upstream/pending_list.h"
#include "records/upstream/submission.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

bool TakesPart(const FileRecordRef& record) { return IsRecordOpen(record) && IsUpstreamEnabled(); }

/// Members of containers are never reported.
bool MayReport(const FileRecordRef& record, const IPWH_TaskWrap& task, FileHandleId parent) {
  return TakesPart(record) && task.TaskHookZ() && static_cast<int32_t>(parent) <= 0;
}

}  // namespace

bool IsUpstreamEnabled() {
  return (GetSettings().ULFlags & (kUlUpstream | kUlNoUpstream)) == kUlUpstream &&
         GetHiveDbManager().IsReady();
}

bool QueueUpstreamFile(const FileRecordRef& record, IPWH_TaskWrap& task,
                       CPluginFileNameHandle* handle) {
  return TakesPart(record) && GetUpstreamPendingList().AddFile(record, task, handle);
}

void UpstreamNoteTaskInfo(const FileRecordRef& record, IPWH_TaskWrap& task,
                          CPluginFileNameHandle* handle, FileHandleId parent) {
  if (MayReport(record, task, parent) && AwaitsUpload(record)) {
    WriteUpstreamTaskRecord(record, handle);
  }
}

void UpstreamOnDetection(const FileRecordRef& record, IPWH_TaskWrap& task, ActionCode action,
                         bool systemWide, const ObjectScanRequest& request, FileHandleId parent) {
  if (!MayReport(record, task, parent)) return;
  GetUpstreamPendingList().SubmitDetection(record, task, action, systemWide, request);
}

}  // namespace vqsm
