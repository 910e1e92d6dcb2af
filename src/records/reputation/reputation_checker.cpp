// The checker's life cycle and its questions to the white-list engines. The questions to the
// service are in reputation_query.cpp, and those to the sliding-buffer engine in
// file_evaluation.cpp.
#include "records/reputation/reputation_checker.h"

#include <algorithm>
#include <array>

#include "engines/engine_handle_list.h"
#include "engines/plugin_dll_wrap.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

constexpr std::array kSpecialObjectTypes = {kInstallerObjectType, 0xd8d3c63eU, 0x7b07982aU};

/// One engine to ask; null when no engine has that role.
struct EngineCheckRecord {
  CPluginDllWrap* engine;
  // Zero for the white-list engine; the signature kinds wanted for the signature engine.
  uint32_t checkFlags;
};

uint32_t SelectCheckKinds(const ObjectScanRequest& request, uint32_t kindBits) {
  return std::ranges::count(kSpecialObjectTypes, request.objectType) != 0 ? kEveryLookup : kindBits;
}

// Translates a task's lookup bits into the engine's flags. The white-list bit has no counterpart,
// so zero means that no signature check is wanted.
uint32_t SignatureFlags(uint32_t kinds) {
  return ((kinds & kLookupSignatureA) ? VQSM_WHITE_LIST_SIGNATURE_A : 0) |
         ((kinds & kLookupSignatureB) ? VQSM_WHITE_LIST_SIGNATURE_B : 0);
}

// The engine id and verdict change only when the engine vouches. The digest is handed to the
// engine directly, so whatever it writes there stays even if it declines.
bool Vouches(const EngineCheckRecord& check, const ReputationSubject& subject,
             ReputationFindings& findings) {
  const bool archives = subject.context.task->IsArchiveScanningEnabled();
  if (!check.engine ||
      !check.engine->CheckScanObjectInWhiteList(subject.context, subject.parent, archives,
                                                check.checkFlags, findings.digest)) {
    return false;
  }
  findings.engineId = check.engine->GetEngineId();
  findings.verdict = findings.engineId == VQSM_ENGINE_ID_CATALOG ? Verdict::VouchedByCatalog
                                                                 : Verdict::VouchedByEngine;
  return true;
}

}  // namespace

CFileReputationChecker::~CFileReputationChecker() {
  // At the process's exit a reader's thread may be gone already; the wait ends all the same.
  const CheckerGuard::Writer writer(guard_);
  active_ = false;
}

bool CFileReputationChecker::Reset() {
  // Once the writer is held no check is running, so no thread still uses an engine pointer that is
  // cleared below. If the wait fails, the old engines and state stay in place.
  const CheckerGuard::Writer writer(guard_);
  if (!writer) return false;
  whiteListEngine_ = nullptr;
  signatureEngine_ = nullptr;
  slidingBufferEngine_ = nullptr;
  active_ = true;
  return true;
}

bool CFileReputationChecker::RegisterEngine(CPluginDllWrap* engine) {
  // IsActive gives its reader back before returning; a reader still held here would keep the
  // writer below waiting for its own thread.
  if (!engine || !IsActive()) return false;
  // The latest such engine takes this role, whereas the other two roles stay with the first. An
  // engine with only this handler is in use although the next line returns false.
  if (engine->HasSlidingBufferHandler()) slidingBufferEngine_ = engine;
  if (!engine->HasWhiteListCheck()) return false;

  const CheckerGuard::Writer writer(guard_);
  if (!writer) return false;
  const bool verifies = engine->HasSignatureVerification();
  std::atomic<CPluginDllWrap*>& role = verifies ? signatureEngine_ : whiteListEngine_;
  // A second engine for a filled role is accepted but not used.
  if (role) return true;
  // An engine that exports the verification but cannot perform it here must not occupy the role.
  if (verifies && !engine->IsSignatureVerificationSupported()) return false;
  role = engine;
  return true;
}

bool CFileReputationChecker::IsActive() {
  const CheckerGuard::Reader reader(guard_);
  return reader && active_;
}

bool CFileReputationChecker::HasSlidingBufferEngine() const {
  return slidingBufferEngine_ != nullptr;
}

bool CFileReputationChecker::CanServeLookups() const {
  return slidingBufferEngine_ || (whiteListEngine_ && signatureEngine_);
}

bool CFileReputationChecker::CheckWhiteList(const ReputationSubject& subject, uint32_t kindBits,
                                            ReputationFindings& findings) {
  const CheckerGuard::Reader reader(guard_);
  if (!reader || !active_) return false;
  const uint32_t kinds = SelectCheckKinds(*subject.context.request, kindBits);
  const uint32_t signatureFlags = SignatureFlags(kinds);
  // The white list is asked first, and the signature engine only if that does not vouch. With
  // signature A as the only kind, the white list is passed over and the signature engine gets just
  // that flag; with the white list as the only kind, the flags are zero and the signature engine
  // is not asked.
  return ((kinds & kLookupWhiteList) && Vouches({whiteListEngine_, 0}, subject, findings)) ||
         (signatureFlags != 0 && Vouches({signatureEngine_, signatureFlags}, subject, findings));
}

bool CFileReputationChecker::CheckRequestFile(EngineCallbackContext& context, FileHandleId parent) {
  const CheckerGuard::Reader reader(guard_);
  if (!reader || !active_) return false;
  const ObjectScanRequest& request = *context.request;
  CPluginFileNameHandle* handle = FindEngineObjectHandle(request.key);
  if (!handle) return false;
  FileRecordRef record = handle->GetTopFileRecord();
  // Only an outermost object may fall back on the request's record; a nested one without its own
  // goes on with none.
  if (!record && parent == kNoParent) record = request.fileRecord;

  const ReputationSubject subject{context, *handle, parent};
  ReputationFindings findings;
  // Forced, so that nested objects and those without an open record are evaluated too.
  const Evaluation evaluation =
      Evaluate(FileState::RequestFile, subject, record, /*forced=*/true, findings);
  // Either decision is final. The checks below run only when the sliding-buffer engine or the
  // database is absent, or the engine failed.
  if (evaluation != Evaluation::NoDecision) return evaluation == Evaluation::Clean;

  CPluginDllWrap* verifier = signatureEngine_;
  const bool archives = context.task->IsArchiveScanningEnabled();
  // The engines come before the service, which is asked only when neither of them vouches.
  return (verifier && verifier->CheckFileInWhiteList(request.narrowName, parent, archives)) ||
         Vouches({whiteListEngine_, 0}, subject, findings) ||
         QueryReputation(subject, FileState::RequestFile, findings);
}

}  // namespace vqsm
