/// Where the pipeline tells the upstream records about a file. Any scanning thread may call these;
/// they do nothing unless upstream is enabled and the file's record is open.
#pragma once

#include "scanner/model/object_scan_request.h"

namespace vqsm {

class CPluginFileNameHandle;
class IPWH_TaskWrap;

bool IsUpstreamEnabled();

/// After an object's scan. True when it was an upload candidate and now waits in the list.
bool QueueUpstreamFile(const FileRecordRef& record, IPWH_TaskWrap& task,
                       CPluginFileNameHandle* handle);
/// Saves what a cleaning or an action may be about to change.
void UpstreamNoteTaskInfo(const FileRecordRef& record, IPWH_TaskWrap& task,
                          CPluginFileNameHandle* handle, FileHandleId parent);
/// Submits the task's first detection, at most once for each open record.
void UpstreamOnDetection(const FileRecordRef& record, IPWH_TaskWrap& task, ActionCode action,
                         bool systemWide, const ObjectScanRequest& request, FileHandleId parent);

}  // namespace vqsm
