/// The steps by which a candidate's file record is completed and its document sent. Called by the
/// thread that the record belongs to.
#pragma once

#include "scanner/model/object_scan_request.h"

namespace vqsm {

class IPluginFileNameHandle;
class IPWH_TaskWrap;

/// True for an upload candidate that has not been submitted.
bool AwaitsUpload(const FileRecordRef& record);

/// True when it was written now; one that exists is kept.
bool WriteUpstreamTaskRecord(const FileRecordRef& record, IPluginFileNameHandle* handle);
/// Widens the stored field mask.
void RequestFieldsOfDetection(const FileRecordRef& record);
/// Of the task's first report, or else its first engine message. False with neither.
bool WriteUpstreamDetectionRecord(const FileRecordRef& record, const IPWH_TaskWrap& task,
                                  ActionCode action, bool systemWide,
                                  const ObjectScanRequest& request);
/// There is one attempt: the record counts as submitted also when nothing could be sent.
void SubmitUpstreamRecord(const FileRecordRef& record);

/// Removes what only the document needed.
void DeleteUpstreamPayloadProperties(const FileRecordRef& record);
/// Removes the share of that which other components wrote.
void DeleteForeignPayloadProperties(const FileRecordRef& record);

}  // namespace vqsm
