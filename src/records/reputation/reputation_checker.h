/// Decides whether a file is already known to be good: by an engine's white list or signature
/// check, by the reputation service, or by an answer in its record. Checks run on any number of
/// scanning threads; `Reset` and `RegisterEngine` run on the host's thread and wait for them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/util/scope_exit.h"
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
  CFileReputationChecker();
  ~CFileReputationChecker();

  bool Reset();
  bool RegisterEngine(CPluginDllWrap* engine);

  /// True when the checker has been reset and no writer holds it.
  bool IsActive();
  bool HasSlidingBufferEngine() const;
  /// True with the sliding-buffer engine, or with both the white-list and the signature engine.
  bool CanServeLookups() const;

  Evaluation EvaluateFile(FileState state, const ReputationSubject& subject, bool forced,
                          ReputationFindings& findings);
  /// `kindBits` are those of a task's `GetLookupMask`.
  bool CheckWhiteList(const ReputationSubject& subject, uint32_t kindBits, bool skipRules,
                      ReputationFindings& findings);
  bool QueryReputation(const ReputationSubject& subject, FileState state,
                       ReputationFindings& findings);
  /// True when the object that an engine has just detected is clean after all.
  bool CheckRequestFile(EngineCallbackContext& context, FileHandleId parent);
};

}  // namespace vqsm
