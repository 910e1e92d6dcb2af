/*
 * Carries out one scan for the system-scan engine and turns its events into calls of the request's
 * callback. The request flags choose the engines when the task is built. While objects are
 * scanned, queued detections and, for a lookup, states and stored reputation go out. At the end
 * ReportFinished sends at most one more event. Each message leaves through Tell, whose result only
 * AskProcessScan uses.
 */
#include "scanner/tasks/target_scan_task.h"

#include <algorithm>
#include <limits>

#include "engines/file_name_handle.h"
#include "host/util/bounded_text.h"
#include "host/util/text.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

// The codes of a detection event.
constexpr uint32_t kInfected = 0;
constexpr uint32_t kCleaned = 1;
// The same number as kCleaned, so what a code of 1 means depends on whether memory or a file was
// scanned.
constexpr uint32_t kFoundInMemory = 1;

constexpr uint32_t kEngineFlag2 = 0x2;
constexpr uint32_t kEngineFlag4 = 0x4;

constexpr size_t kLongestName = std::numeric_limits<uint16_t>::max();

}  // namespace

CKMTTargetScanTask::CKMTTargetScanTask(uint32_t taskId, const TargetScanRequest& request)
    : request_(request) {
  // The initialiser list has already set request_, so its flags can be read here.
  const EngineId selector = UsesEveryEngine() ? kEveryEngine : EngineId{VQSM_ENGINE_ID_TARGET_SCAN};
  InitialiseSingleObject(
      taskId,
      {.scanFlags = VQSM_SCAN_SINGLE_OBJECT, .engineSelector = selector, .scanAllFiles = true});
}

std::optional<std::vector<TargetText>> CKMTTargetScanTask::GetTargets() const {
  // A null target gives nullopt, not an empty list. Otherwise the text is copied on each call, so
  // the pointer must still be valid then.
  if (!request_.target) return std::nullopt;
  return std::vector<TargetText>{std::wstring(request_.target)};
}

uint32_t CKMTTargetScanTask::TaskHookM() const {
  // The policy names what is kept, the result holds the opposite: keeping only flag 4 gives 0x2,
  // keeping neither gives 0x6, keeping both gives 0.
  const SystemEnginePolicy& policy = AppliedPolicy().systemEngine;
  return (policy.keepsEngineFlag4 ? 0 : kEngineFlag4) |
         (policy.keepsEngineFlag2 ? 0 : kEngineFlag2);
}

uint32_t CKMTTargetScanTask::Tell(uint32_t event, uint32_t code, uint32_t value,
                                  const char* text) const {
  // Without a callback the answer is 0, which AskProcessScan takes as a no.
  if (!request_.callback) return 0;
  return request_.callback(event, code, value, text, request_.callbackContext);
}

bool CKMTTargetScanTask::AskProcessScan(uint32_t processId) {
  return Tell(VQSM_KMT_RESULT_ASK_PROCESS, 0, processId, "") != 0;
}

void CKMTTargetScanTask::ReportScanState(uint32_t state) {
  if (IsScanSuppressed()) Tell(VQSM_KMT_RESULT_SCAN_STATE, state, 0, "");
}

void CKMTTargetScanTask::OnObjectUnsettled(const ObjectScanRequest& request,
                                           IPluginFileNameHandle* handle) {
  ReportScanState(VQSM_KMT_STATE_LOOKED_UP);
  if (handle && !IsScanSuppressed()) TellStoredReputation(request, *handle);
}

void CKMTTargetScanTask::TellStoredReputation(const ObjectScanRequest& request,
                                              const IPluginFileNameHandle& handle) const {
  const HiveDbManager& database = GetHiveDbManager();
  const FileRecordRef record = handle.GetTopFileRecord();
  // Travels as the event's code. An empty name, or one above 65535 units, drops the event instead
  // of being cut.
  const size_t nameLength = TextOrEmpty(handle.GetWideName()).size();
  Sha1Digest sha1;
  TivaReputationInfo info;
  // What a stale record holds is about the file's earlier content.
  if (nameLength == 0 || nameLength > kLongestName || !database.ReadSha1Property(record, sha1) ||
      !sha1.valid || !database.GetReputationInfo(record, info) ||
      !database.IsRecordCurrent(record)) {
    // One missing piece drops the whole event. Currency is tested after both reads, so a record
    // that goes stale during them is dropped as well.
    return;
  }
  const std::wstring json =
      FormatWideString(LR"({ "sha1" : "%ls", "p_r" : %d, "gen_r" : %d, "nh_r" : %d, "type" : %d})",
                       Sha1ToHexW(sha1).c_str(), info.pR, info.genR, info.nhR, request.objectType);
  // The text is wide although the parameter is a char pointer, so the callback must cast it back
  // for this event. It is a local string, valid only during the call.
  Tell(VQSM_KMT_RESULT_REPUTATION, nameLength, 0, reinterpret_cast<const char*>(json.c_str()));
}

void CKMTTargetScanTask::TellEveryReport(uint32_t code) const {
  // The given code replaces each entry's own, so OnObjectScanned tells even an entry marked
  // kCleaned as kInfected.
  for (const TaskReportEntry& report : GetReportQueue()) {
    Tell(VQSM_KMT_RESULT_DETECTION, code, report.flags, report.text.c_str());
  }
}

bool CKMTTargetScanTask::OnObjectScanned(CPWHConnector& /*connector*/,
                                         ObjectScanRequest& /*request*/) {
  TellEveryReport(kInfected);
  return true;
}

void CKMTTargetScanTask::ReportAllResults() { TellEveryReport(kFoundInMemory); }

void CKMTTargetScanTask::TellFirstReport() const {
  // Needs a non-empty queue, which ReportFinished checks first.
  const TaskReportEntry& first = FrontReport();
  // With the clean flag and queued codes 0, 1, the first entry's text and flags are told with code
  // 1. Without the flag the code stays 0.
  const bool cleanedLater = first.code == kInfected && HasContextFlag(VQSM_KMT_CONTEXT_CLEAN) &&
                            std::ranges::count(GetReportQueue(), kCleaned, &TaskReportEntry::code);
  Tell(VQSM_KMT_RESULT_DETECTION, cleanedLater ? kCleaned : first.code, first.flags,
       first.text.c_str());
}

void CKMTTargetScanTask::ReportFinished(CPWHConnector& /*connector*/, bool /*failed*/) {
  // Here the first detection takes the place of any engine message, which is then not told.
  if (UsesEveryEngine() && HasReports()) return TellFirstReport();
  if (IsEngineMessageQueueEmpty()) return;
  const EngineMessageEntry& message = FrontEngineMessage();
  Tell(UsesEveryEngine() ? VQSM_KMT_RESULT_DETAILED_MESSAGE : VQSM_KMT_RESULT_MESSAGE, message.code,
       message.flags, message.text.c_str());
}

}  // namespace vqsm
