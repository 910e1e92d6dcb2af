#include "records/upstream/document.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "host/settings/settings.h"
#include "host/util/bounded_text.h"
#include "host/util/text.h"
#include "records/client/tiva_client.h"
#include "records/hive/hive_db_manager.h"
#include "records/upstream/error_log.h"
#include "records/upstream/file_facts.h"
#include "records/upstream/path_generalizer.h"
#include "records/upstream/record_facts.h"
#include "scanner/model/detection_names.h"
#include "scanner/model/scan_totals.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

using Id = HiveRecordPropertyId;

constexpr uint32_t kSubmitterVersion = 0x0D3C0038;

const char* DisinfectText(const UpstreamDetectionRecord& detection) {
  if (detection.action != ActionCode::Clean) return "false";
  return (detection.flags & kDetectionActionSucceeded) != 0 ? "true" : "none";
}

std::string_view InfectionNameOf(const UpstreamDetectionRecord& detection) {
  const std::string_view text = FieldText(detection.detectionName);
  return detection.engineId == VQSM_ENGINE_ID_CELESTOR ? GetPrimaryInfectionName(text)
                                                       : SplitInfectionName(text);
}

/// Builds one document. Keys appear in the order of their adding.
class DocumentBuilder {
 public:
  DocumentBuilder(const FileRecordRef& record, const HiveFileHashes& hashes, UpstreamFieldMask mask)
      : record_(record), hashes_(hashes), mask_(mask), subject_(hashes.sha1) {}

  JsonValue Build() {
    if (Wants(kFieldDetection)) CompareWithTaskRecord();
    AddRequestedFields();
    if (!hasFacts_) return nullptr;
    AddSubmitterObject();

    JsonValue document = client_.JsonNewArray();
    client_.JsonArrayPut(document, kHashElement, BuildHashObject(kSha1Kind, subject_));
    client_.JsonArrayPut(document, kFileElement, std::move(file_));
    return document;
  }

 private:
  bool Wants(UpstreamFieldMask field) const { return (mask_ & field) != 0; }

  /// A detection is about the file as it was, and a cleaning or an action may have changed it.
  void CompareWithTaskRecord() {
    if (!task_) return;
    const Sha1Digest detected = {.bytes = task_->sha1, .valid = true};
    if (!detected.IsZero()) subject_ = detected;
    if (TaskType{task_->taskType} == TaskType::WebTraffic) {
      mayReadFile_ = false;
    } else if (!detected.IsZero()) {
      hashMismatch_ = ComputeCurrentSha1(path_) != detected;
      mayReadFile_ = !hashMismatch_;
    }
  }

  void AddRequestedFields() {
    if (Wants(kFieldFilePath)) AddFilePath();
    if (Wants(kFieldContentHash)) AddContentHash();
    if (Wants(kFieldDownloadUrl)) {
      AddDownloadUrl();
      AddFact("wts_info", ParseProperty(Id::WebTrafficInfo));
    }
    if (Wants(kFieldFileInfo)) AddFileInfo();
    if (Wants(kFieldFileInfo2) && mayReadFile_) AddFact("file_info2", BuildFileInfo2Object(path_));
    if (Wants(kFieldZone) && mayReadFile_) AddZone();
    if (Wants(kFieldDetection)) AddFact("det", BuildDetObject());
    if (Wants(kFieldPayload)) AddAcObject();
  }

  void AddFact(const char* key, JsonValue value) {
    if (!value) return;
    client_.JsonAddObject(file_, key, std::move(value));
    hasFacts_ = true;
  }

  void AddFact(const char* key, std::wstring_view text) {
    client_.JsonAddWideString(file_, key, text);
    hasFacts_ = true;
  }

  void AddFilePath() const {
    const std::wstring path = GetUpstreamFilePath(path_);
    if (!path.empty()) client_.JsonAddWideString(file_, "file_path", path);
  }

  void AddContentHash() {
    HiveFileHashes content;
    if (!GetUpstreamContentHashes(record_, content)) return;
    AddFact("fot", BuildHashObject("", content.sha1));
  }

  void AddDownloadUrl() {
    const std::wstring url = GetUpstreamDownloadUrl(record_, hashes_);
    if (url.empty() || !client_.MayUploadUrl(url)) return;
    AddFact("dl_url", client_.StripPrivateDataFromUrl(url));
  }

  void AddFileInfo() {
    std::wstring text = mayReadFile_ ? BuildFileInfoText(path_) : std::wstring();
    if (text.empty() && task_) text = FieldText(task_->fileInfo);
    if (!text.empty()) AddFact("file_info", text);
  }

  void AddZone() {
    const std::optional<std::string> text = ReadZoneIdentifierText(path_);
    if (!text) return;
    client_.JsonAddString(file_, "ie_zone", *text);
    hasFacts_ = true;
  }

  void AddAcObject() { AddFact("ac", ParseProperty(Id::UpstreamPayload)); }

  JsonValue ParseProperty(Id id) const {
    std::string text;
    database_.GetStringProperty(record_, id, text);
    return text.empty() ? nullptr : client_.JsonParse(text);
  }

  JsonValue BuildHashObject(std::string_view kind, const Sha1Digest& digest) const {
    JsonValue object = client_.JsonNewObject();
    client_.JsonAddString(object, "hash", std::string(kind) + FormatHex(digest.bytes));
    return object;
  }

  JsonValue BuildDetObject() const {
    const auto found = database_.GetValue<UpstreamDetectionRecord>(record_, Id::UpstreamDetection);
    if (!found) return nullptr;
    JsonValue det = client_.JsonNewObject();
    const auto add = [&](const char* key, std::string_view text) {
      client_.JsonAddString(det, key, std::string(text));
    };
    add("name", InfectionNameOf(*found));
    add("engine", FieldText(found->engineName));
    add("engine_ver", FieldText(found->engineVersion));
    add("db_timestamp", FieldText(found->databaseDate));
    add("db_ver", FieldText(found->databaseVersion));
    add("disinfect", DisinfectText(*found));
    add("syswide", (found->flags & kDetectionSystemWide) != 0 ? "true" : "false");
    return det;
  }

  void AddTotals(const JsonValue& object, uint32_t scanned, uint32_t detected) const {
    client_.JsonAddInt(object, "files_scanned", static_cast<int32_t>(scanned));
    client_.JsonAddInt(object, "files_detected", static_cast<int32_t>(detected));
  }

  void AddSubmitterObject() const {
    JsonValue submitter = client_.JsonNewObject();
    client_.JsonAddString(submitter, "version", FormatHex32(kSubmitterVersion));
    if (task_) {
      client_.JsonAddString(submitter, "task_type",
                            FormatDecimal(static_cast<int32_t>(task_->taskType)));
      JsonValue then = client_.JsonNewObject();
      client_.JsonAddInt(then, "file_size", static_cast<int32_t>(task_->fileSize));
      AddTotals(then, task_->filesScanned, task_->filesDetected);
      client_.JsonAddObject(submitter, "at_detection", std::move(then));
    }
    JsonValue now = client_.JsonNewObject();
    AddTotals(now, g_scanTotals.filesScanned, g_scanTotals.filesDetected);
    client_.JsonAddObject(submitter, "at_upstream", std::move(now));
    client_.JsonAddInt(submitter, "hash_mismatch", hashMismatch_ ? 1 : 0);
    client_.JsonAddObject(file_, "submitter", std::move(submitter));
  }

  const CTivaClient& client_ = GetTivaClient();
  const HiveDbManager& database_ = GetHiveDbManager();
  const FileRecordRef& record_;
  const HiveFileHashes& hashes_;
  const UpstreamFieldMask mask_;
  const std::wstring path_ = ReadRecordedPath(record_);
  const std::optional<UpstreamTaskRecord> task_ = ReadUpstreamTaskRecord(record_);

  Sha1Digest subject_;  ///< Of the content that the document is about.
  bool hashMismatch_ = false;
  bool mayReadFile_ = true;  ///< The file on disk still is that content.
  bool hasFacts_ = false;    ///< The path is none.
  JsonValue file_ = client_.JsonNewObject();
};

}  // namespace

std::string BuildUpstreamDocument(const FileRecordRef& record, UpstreamFieldMask mask) {
  const CTivaClient& client = GetTivaClient();
  if (!client.MaySendPrivateData()) return {};
  HiveFileHashes hashes;
  GetHiveDbManager().ReadFileHashes(record, hashes);
  if (!hashes.sha1.valid) return {};

  const JsonValue document = DocumentBuilder(record, hashes, mask).Build();
  if (document && (mask & kFieldDetection) == 0) CheckUpstreamHash(document);
  return client.JsonToString(document);
}

std::wstring GetUpstreamFilePath(const std::wstring& path) {
  // The error log's check must be able to find the file again.
  if (!GetSettings().UpstreamCheckLogDir.empty()) return path;
  return GetPathGeneralizer().Generalize(path);
}

}  // namespace vqsm
