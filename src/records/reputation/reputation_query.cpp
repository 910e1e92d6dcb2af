// Which files the checker asks the reputation service about when no sliding-buffer engine chooses
// them, and how.
#include <optional>
#include <string_view>

#include "engines/object_hashes.h"
#include "host/settings/settings.h"
#include "host/util/bounded_text.h"
#include "host/util/name_matching.h"
#include "host/util/text.h"
#include "records/hive/hive_db_manager.h"
#include "records/reputation/file_reputation.h"
#include "records/reputation/reputation_checker.h"
#include "scanner/model/scan_totals.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

constexpr uint32_t kQuietTimeAfterLoadMs = 10000;
constexpr uint64_t kNoSizeLimit = 0;

bool IsServiceInUse() {
  // Copied once, so that both tests see the same value. Zero keeps the service out of use; with a
  // load at tick 50000, the first question can be asked at tick 60000.
  const uint32_t loadTick = g_scanTotals.engineLoadTick;
  return GetHiveDbManager().IsReady() && loadTick != 0 &&
         TicksSince(loadTick) >= kQuietTimeAfterLoadMs;
}

/// A download counts as what it will be called when it is complete.
bool IsProgramName(std::wstring_view name) {
  // The tail compared is as long as the suffix, which makes this a test of the name's end. For
  // setup.exe.part it leaves setup.exe, a program; for setup.part it leaves setup, which has no
  // extension to match.
  constexpr std::wstring_view kPartial = L".PART";
  if (name.size() >= kPartial.size() &&
      StartsWithNoCase(name.substr(name.size() - kPartial.size()), kPartial)) {
    name.remove_suffix(kPartial.size());
  }
  return MatchExtensionListW(FindExtensionW(name), kProgramExtensionList);
}

bool IsPipelineCandidate(const ReputationSubject& subject) {
  const EngineHostSettings& settings = GetSettings();
  if (!(settings.ULFlags & kUlReputationOfScannedFiles) || subject.parent != kNoParent ||
      settings.IsEnginesUpdated == 0 || !IsProgramName(TextOrEmpty(subject.handle.GetWideName()))) {
    return false;
  }
  // The size is tested only on an open file; a closed one passes without it. An open file is
  // refused when its size cannot be read or reaches the limit: with a limit of 100, 99 bytes pass
  // and 100 do not.
  if (subject.handle.IsOpen()) {
    const std::optional<uint64_t> size = subject.handle.GetFileSize64();
    if (!size || *size >= settings.MaxULFileSize) return false;
  }
  return IsRecordOpen(subject.handle.GetTopFileRecord());
}

bool HashAndLookUp(const ReputationSubject& subject, FileState state, const FileRecordRef& record,
                   uint32_t& secondsLeft) {
  const HiveDbManager& database = GetHiveDbManager();
  HiveFileHashes hashes;
  database.ReadFileHashes(record, hashes);
  // Noted before hashing, which may make the digest valid; a record that already had one is not
  // written again.
  const bool isNew = !hashes.sha1.valid;
  const uint64_t limit =
      state == FileState::Pipeline ? GetSettings().MaxULFileSize.load() : kNoSizeLimit;
  ComputeFileHashes(&subject.handle, subject.parent, hashes, limit, WantedHashes::Sha1);

  // The second version is asked for the file's answer, and may need the digest to find it.
  if (isNew && database.IsSecondVersion()) database.StoreFileHashes(record, hashes);
  IPWH_TaskWrap& task = *subject.context.task;
  const bool clean = LookupReputation(state, record, hashes, task, secondsLeft);
  // The task gets the digests whatever the answer was.
  task.OnReputationResult(hashes);
  if (isNew && !database.IsSecondVersion()) database.StoreFileHashes(record, hashes);
  return clean;
}

}  // namespace

bool CFileReputationChecker::IsUploadCandidate(const ReputationSubject& subject, FileState state) {
  if (!IsServiceInUse()) return false;
  switch (state) {
    case FileState::Pipeline:
      // The order matters: only files that pass the candidate tests are counted by the throttle.
      return IsPipelineCandidate(subject) && PassesUploadThrottle();
    case FileState::RequestFile:
      return (GetSettings().ULFlags & kUlReputationOfRequestFiles) != 0;
    default:
      return true;
  }
}

bool CFileReputationChecker::PassesUploadThrottle() {
  // As a signed number, a setting above the int32_t range turns negative and, like zero, switches
  // the throttle off.
  const auto interval = static_cast<int32_t>(GetSettings().TivaThrottlingCounter);
  if (interval < 1) return true;
  const uint32_t count = ++uploadCount_;
  // With an interval of 10, files 1, 10, 20 and 30 pass. The count comes from one atomic
  // increment, so two threads do not judge by the same number.
  return count == 1 || count % static_cast<uint32_t>(interval) == 0;
}

bool CFileReputationChecker::QueryReputation(const ReputationSubject& subject, FileState state,
                                             ReputationFindings& findings) {
  // Comes before the cached answer, so a file held back by the throttle is not reported clean even
  // if its record says so.
  if (!IsActive() || !IsUploadCandidate(subject, state)) return false;
  const FileRecordRef record = subject.handle.GetTopFileRecord();
  TivaReputationInfo cached;
  if (state == FileState::RequestFile) {
    // A detected file does not settle for the record's cached answer here, but the refresh is
    // still needed, as the lookup relies on a current record.
    RefreshFileRecord(GetHiveDbManager(), record, subject.handle, subject.parent);
  } else if (GetCachedReputation(subject, record, cached, findings.secondsLeft)) {
    // A cached answer that is not clean ends the query; the service is not asked for another.
    if (!IsReputationClean(cached)) return false;
    findings.verdict = Verdict::CachedAnswer;
    return true;
  }
  if (!HashAndLookUp(subject, state, record, findings.secondsLeft)) return false;
  findings.verdict = Verdict::ReputationAnswer;
  return true;
}

}  // namespace vqsm
