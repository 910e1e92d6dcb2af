// The checker's road when it has a sliding-buffer engine, whose reply says which of the other
// checks a file gets.
#include <optional>

#include "engines/object_hashes.h"
#include "engines/plugin_dll_wrap.h"
#include "records/hive/hive_db_manager.h"
#include "records/reputation/file_reputation.h"
#include "records/reputation/reputation_checker.h"
#include "records/reputation/sliding_buffer.h"

namespace vqsm {

/// The evaluation of one open file for which no stored answer has decided.
class CFileReputationChecker::FileEvaluation : Pinned {
 public:
  // Holds references to the caller's locals, the job among them, so it must not outlive the
  // Evaluate call that creates it. Only the digests are copied: they start as what the record
  // already knew and are completed here.
  FileEvaluation(CFileReputationChecker& checker, const ReputationSubject& subject,
                 const FileRecordRef& record, const SlidingBufferJob& job,
                 const HiveFileHashes& known, ReputationFindings& findings)
      : checker_(checker),
        subject_(subject),
        record_(record),
        job_(job),
        findings_(findings),
        hashes_(known),
        builder_(hashes_) {}

  // The sliding-buffer engine reads the file first, and its reply flags choose what follows: its
  // own word, then signatures, then the reputation service. The first of them that finds the file
  // clean ends the run.
  Evaluation Run(CPluginDllWrap& engine) {
    const SlidingBufferResult result = EvaluateWithSlidingBuffer(engine, job_, builder_);
    if (result.status == SlidingBufferResult::Status::EngineFailed) return Evaluation::NoDecision;
    // A failed read is a decision, unlike a failed engine: CheckRequestFile goes on to its other
    // checks after NoDecision but stops at NotClean.
    if (result.status == SlidingBufferResult::Status::ReadFailed) return Evaluation::NotClean;
    ObjectScanRequest& request = *subject_.context.request;
    // Must be set before IsSigned, because CheckWhiteList reads the request's object type and
    // widens the kinds of check for a special one.
    request.objectType = Crc32OfString(result.typeText);
    request.skipMembers = (result.flags & VQSM_SLIDING_REPLY_KEEP_WHOLE) != 0;
    // Digests are published here only if the engine read the whole file. With 400 of 1000 bytes
    // read they are still partial, and HasCleanReputation publishes them once it has hashed the
    // rest.
    if (result.bytesRead == job_.size) PublishHashes();

    if (result.flags & VQSM_SLIDING_REPLY_KNOWN_GOOD) return AcceptWordOf(engine);
    if (IsSigned(result.flags)) return Evaluation::Clean;
    const bool clean =
        (result.flags & kReplyAsksReputation) && HasCleanReputation(result.bytesRead);
    // Has to follow the reputation lookup: an answer that asks for fields turns the record into an
    // upload candidate, and a candidate keeps its payload.
    ClearPendingUpstreamPayload(record_);
    if (clean) return Evaluation::Clean;
    GetHiveDbManager().SetContentScanMark(record_, {.objectType = request.objectType});
    return Evaluation::NotClean;
  }

 private:
  IPWH_TaskWrap& Task() const { return *subject_.context.task; }

  void PublishHashes() {
    if (builder_.IsNeeded()) GetHiveDbManager().StoreFileHashes(record_, hashes_);
    Task().OnReputationResult(hashes_);
  }

  Evaluation AcceptWordOf(const CPluginDllWrap& engine) {
    // GetCachedReputation may have filled this in from a stored answer that did not decide; the
    // engine's word has no lifetime, so it is zeroed.
    findings_.secondsLeft = 0;
    findings_.engineId = engine.GetEngineId();
    findings_.verdict = Verdict::VouchedByEngine;
    ClearPendingUpstreamPayload(record_);
    return Evaluation::Clean;
  }

  bool IsSigned(uint32_t replyFlags) {
    // Only a forced evaluation can bring a nested object this far, and it gets no signature check
    // here.
    if (subject_.parent != kNoParent) return false;
    uint32_t kinds = job_.forced ? kEveryLookup : Task().GetLookupMask();
    if (replyFlags & VQSM_SLIDING_REPLY_SIGNATURE_A) kinds |= kLookupSignatureA;
    if (replyFlags & VQSM_SLIDING_REPLY_SIGNATURE_B) kinds |= kLookupSignatureB;
    // The sliding-buffer engine has stood in for the white list.
    return checker_.CheckWhiteList(subject_, kinds & ~kLookupWhiteList, findings_);
  }

  bool HasCleanReputation(uint64_t bytesRead) {
    // If the engine stopped at 400 of 1000 bytes, hashing goes on from there, since the service is
    // asked about the digest of the whole file. Equal counts mean that Run has published already.
    if (bytesRead != job_.size) {
      HashRemainder(job_, builder_, bytesRead);
      PublishHashes();
    }
    if (!LookupReputation(job_.state, record_, hashes_, Task(), findings_.secondsLeft)) {
      return false;
    }
    findings_.verdict = Verdict::ReputationAnswer;
    return true;
  }

  CFileReputationChecker& checker_;
  const ReputationSubject& subject_;
  const FileRecordRef& record_;
  const SlidingBufferJob& job_;
  ReputationFindings& findings_;
  // Must stay declared before builder_, which is constructed from it; members are initialised in
  // the order of declaration.
  HiveFileHashes hashes_;
  CFileHashBuilder builder_;
};

Evaluation CFileReputationChecker::EvaluateFile(FileState state, const ReputationSubject& subject,
                                                bool forced, ReputationFindings& findings) {
  if (!HasSlidingBufferEngine()) return Evaluation::NoDecision;
  // Held for the whole evaluation, so that Reset cannot clear the engines while one is in use.
  // Readers nest: the signature check takes the guard again on the same thread.
  const CheckerGuard::Reader reader(guard_);
  if (!reader || !active_) return Evaluation::NoDecision;
  return Evaluate(state, subject, subject.handle.GetTopFileRecord(), forced, findings);
}

// The caller must hold a reader of the guard. The record is passed separately because
// CheckRequestFile may use the request's record instead of the handle's.
Evaluation CFileReputationChecker::Evaluate(FileState state, const ReputationSubject& subject,
                                            const FileRecordRef& record, bool forced,
                                            ReputationFindings& findings) {
  const HiveDbManager& database = GetHiveDbManager();
  // Loaded once, so that the null test and the later use see the same pointer.
  CPluginDllWrap* engine = slidingBufferEngine_;
  if (!engine || !database.IsReady()) return Evaluation::NoDecision;
  if (!forced && (subject.parent != kNoParent || !IsRecordOpen(record))) {
    return Evaluation::NoDecision;
  }
  findings.digest.assign(sizeof(ZnaWhiteListResult::digest), 0);

  HiveFileHashes known;
  TivaReputationInfo cached;
  // A stored answer that is neither clean nor malicious decides nothing: the evaluation goes on,
  // without digests from the record.
  if (!GetCachedReputation(subject, record, cached, findings.secondsLeft)) {
    database.ReadFileHashes(record, known);
  } else if (IsReputationClean(cached)) {
    findings.verdict = Verdict::CachedAnswer;
    return Evaluation::Clean;
  } else if (IsReputationMalicious(cached)) {
    return Evaluation::NotClean;
  }

  OpenForDirectRead(subject.handle, subject.parent);
  const std::optional<uint64_t> size = subject.handle.GetFileSize64();
  if (!size) return Evaluation::NotClean;
  const SlidingBufferJob job{subject.handle, *size, state, forced,
                             subject.context.task->GetTaskType()};
  return FileEvaluation(*this, subject, record, job, known, findings).Run(*engine);
}

}  // namespace vqsm
