#include "records/upstream/submission.h"

#include <string>

#include "engines/file_name_handle.h"
#include "engines/plugin_dll_wrap.h"
#include "host/util/bounded_text.h"
#include "host/util/text.h"
#include "records/client/tiva_client.h"
#include "records/hive/hive_db_manager.h"
#include "records/upstream/document.h"
#include "records/upstream/file_facts.h"
#include "records/upstream/record_facts.h"
#include "scanner/model/scan_totals.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

using Id = HiveRecordPropertyId;

UpstreamFieldMask StoredFieldMask(const FileRecordRef& record) {
  return GetHiveDbManager().GetValue<UpstreamFieldMask>(record, Id::UpstreamFieldMask).value_or(0);
}

std::string FormatVersion(const ZnaVersion& version) {
  return FormatString("%d.%02u.%02u", version.major, version.minor, version.build);
}

void DescribeDetection(UpstreamDetectionRecord& detection, std::string_view text,
                       const CPluginDllWrap* engine) {
  CopyTruncated(detection.detectionName, text);
  if (!engine) return;
  const ZnaModuleInformation& module = engine->GetModuleInformation();
  detection.engineId = engine->GetEngineId();
  CopyTruncated(detection.engineName, engine->GetName());
  CopyTruncated(detection.engineVersion, FormatVersion(module.version));
  CopyTruncated(detection.databaseDate, FormatString("%u-%02u-%02u", module.databaseYear,
                                                     module.databaseMonth, module.databaseDay));
  CopyTruncated(detection.databaseVersion, FormatVersion(module.secondVersion));
}

}  // namespace

bool AwaitsUpload(const FileRecordRef& record) {
  return IsRecordOpen(record) && record->GetUploadState() == UploadState::Candidate;
}

bool WriteUpstreamTaskRecord(const FileRecordRef& record, IPluginFileNameHandle* handle) {
  if (ReadUpstreamTaskRecord(record)) return false;
  const HiveDbManager& database = GetHiveDbManager();
  HiveFileHashes hashes;
  database.ReadFileHashes(record, hashes);

  UpstreamTaskRecord saved{};
  if (hashes.sha1.valid) saved.sha1 = hashes.sha1.bytes;
  if (handle && handle->IsOpen()) saved.fileSize = handle->GetFileSize64().value_or(0);
  saved.filesScanned = g_scanTotals.filesScanned;
  saved.filesDetected = g_scanTotals.filesDetected;
  CopyTruncated(saved.fileInfo, BuildFileInfoText(ReadRecordedPath(record)));
  return database.SetValue<UpstreamTaskRecord>(record, Id::UpstreamTask, saved);
}

void RequestFieldsOfDetection(const FileRecordRef& record) {
  GetHiveDbManager().SetValue<UpstreamFieldMask>(record, Id::UpstreamFieldMask,
                                                 StoredFieldMask(record) | kFieldsOfDetection);
}

bool WriteUpstreamDetectionRecord(const FileRecordRef& record, const IPWH_TaskWrap& task,
                                  ActionCode action, bool systemWide,
                                  const ObjectScanRequest& request) {
  UpstreamDetectionRecord detection{};
  if (task.HasReports()) {
    DescribeDetection(detection, task.FrontReport().text, task.FrontReport().plugin);
  } else if (!task.IsEngineMessageQueueEmpty()) {
    DescribeDetection(detection, task.FrontEngineMessage().text, task.FrontEngineMessage().plugin);
  } else {
    return false;
  }
  detection.action = action;
  detection.locationClass = request.locationClass;
  if (systemWide) detection.flags |= kDetectionSystemWide;
  if (request.actionResult == ActionResult::Succeeded) detection.flags |= kDetectionActionSucceeded;
  return GetHiveDbManager().SetValue<UpstreamDetectionRecord>(record, Id::UpstreamDetection,
                                                              detection);
}

void SubmitUpstreamRecord(const FileRecordRef& record) {
  if (!IsRecordOpen(record)) return;
  const UpstreamFieldMask mask = ComputeUpstreamFieldMask(record) | StoredFieldMask(record);
  const std::string document = mask != 0 ? BuildUpstreamDocument(record, mask) : std::string();
  if (!document.empty()) GetTivaClient().SubmitUpstream(document);
  record->SetUploadState(UploadState::Submitted);
  DeleteUpstreamPayloadProperties(record);
}

void DeleteUpstreamPayloadProperties(const FileRecordRef& record) {
  GetHiveDbManager().RemoveProperty(record, Id::UpstreamTask);
  GetHiveDbManager().RemoveProperty(record, Id::UpstreamDetection);
  DeleteForeignPayloadProperties(record);
}

void DeleteForeignPayloadProperties(const FileRecordRef& record) {
  GetHiveDbManager().RemoveProperty(record, Id::UpstreamPayload);
  GetHiveDbManager().RemoveProperty(record, Id::UpstreamContentKey);
}

}  // namespace vqsm
