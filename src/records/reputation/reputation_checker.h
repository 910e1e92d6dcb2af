/// Decides whether a file is already known to be good: by an engine's white list or signature
/// check, by the reputation service, or by an answer in its record. Checks run on any number of
/// scanning threads; `Reset` and `RegisterEngine` run on the host's thread and wait for them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/util/scope_exit.h"
#include "records/hive/hive_db_record.h"
#include "records/reputation/checker_guard.h"
#include "scanner/model/callback_context.h"
#include "scanner/model/scan_result.h"

namespace vqsm {

class CPluginFileNameHandle;

/// On whose behalf a file is checked.
enum class FileState : uint32_t { Pipeline = 0, RequestFile = 1, ContainerMember = 2 };

enum class Evaluation : uint32_t { NoDecision = 0, Clean = 1, NotClean = 2 };

/// Why a file counts as clean.
enum class Verdict : uint32_t {
  VouchedByEngine = 0,
  CachedAnswer = 1,
  ReputationAnswer = 2,
  VouchedByCatalog = 3,
};

/// The object type whose members are all checked; one of the special types.
inline constexpr uint32_t kInstallerObjectType = 0x8e63c3f8;

/// The extensions of the files that count as programs.
inline constexpr std::wstring_view kProgramExtensionList = L"EXE DLL SYS";

/// The object of a check. Its file record is the handle's top one.
struct ReputationSubject {
  EngineCallbackContext& context;
  CPluginFileNameHandle& handle;
  FileHandleId parent;
};

/// What a check learnt beside its answer.
struct ReputationFindings {
  std::vector<uint8_t> digest;  ///< From the engine that was asked.
  EngineId engineId = 0;        ///< Of the engine that vouched.
  uint32_t secondsLeft = 0;
  Verdict verdict = Verdict::VouchedByEngine;
};

class CFileReputationChecker : Pinned {
 public:
  CFileReputationChecker() = default;
  ~CFileReputationChecker();

  /// Forgets the engines and makes the checker active. False when checks do not end in time.
  bool Reset();
  /// Gives the engine the roles that its exports fit. False when it checks no white list.
  bool RegisterEngine(CPluginDllWrap* engine);

  /// True when the checker has been reset and no writer holds it.
  bool IsActive();
  bool HasSlidingBufferEngine() const;
  /// True with the sliding-buffer engine, or with both the white-list and the signature engine.
  bool CanServeLookups() const;

  /// Needs the sliding-buffer engine and the database. Unless `forced`, it decides only about an
  /// outermost object that has a file record.
  Evaluation EvaluateFile(FileState state, const ReputationSubject& subject, bool forced,
                          ReputationFindings& findings);
  /// `kindBits` are those of a task's `GetLookupMask`; an object of a special type gets them all.
  bool CheckWhiteList(const ReputationSubject& subject, uint32_t kindBits,
                      ReputationFindings& findings);
  /// True when the object is an upload candidate and its reputation is clean.
  bool QueryReputation(const ReputationSubject& subject, FileState state,
                       ReputationFindings& findings);
  /// True when the object that an engine has just detected is clean after all.
  bool CheckRequestFile(EngineCallbackContext& context, FileHandleId parent);
  /// Whether the service may be asked about the object. Each call counts for the throttle.
  bool IsUploadCandidate(const ReputationSubject& subject, FileState state);

 private:
  class FileEvaluation;

  Evaluation Evaluate(FileState state, const ReputationSubject& subject,
                      const FileRecordRef& record, bool forced, ReputationFindings& findings);
  bool PassesUploadThrottle();

  CheckerGuard guard_;
  std::atomic<bool> active_ = false;
  std::atomic<CPluginDllWrap*> whiteListEngine_ = nullptr;
  std::atomic<CPluginDllWrap*> signatureEngine_ = nullptr;
  std::atomic<CPluginDllWrap*> slidingBufferEngine_ = nullptr;
  std::atomic<uint32_t> uploadCount_ = 0;
};

}  // namespace vqsm
