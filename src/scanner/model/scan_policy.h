/// The policy that the scanner manager hands to its tasks. No export writes it, so in the shipped
/// library every value is 0. Each task has a copy of its own.
#pragma once

#include <array>
#include <cstdint>

#include "scanner/model/scan_result.h"

namespace vqsm {

struct ScanPolicy {
  ActionCode requestedAction = ActionCode::None;
  ActionCode folderPassAction = ActionCode::None;  ///< For the images of running programs.
  uint32_t objectTimeLimitMs = 0;
  bool excludesExtensions = false;  ///< A task's list of extensions to exclude applies.
  bool scansRemovableBootSectors = false;
  bool checksEnginesUpdated = false;
};

/// The first extra: what a delegated scan uses in place of the policy.
struct DelegatedScanPolicy {
  uint32_t timeLimitMs = 0;
  bool excludesExtensions = false;
};

/// The second extra: how system-scan engines look at single files.
struct SystemEnginePolicy {
  uint32_t kind = 0;
  uint32_t value = 0;
  bool keepsEngineFlag4 = false;  ///< Else a target scan withholds that flag from the engine.
  bool keepsEngineFlag2 = false;
};

/// The third extra.
struct HeuristicPolicy {
  bool advancedHeuristic = false;
};

/// The policy with its three extras.
struct PolicySet {
  ScanPolicy policy;
  DelegatedScanPolicy delegated;
  SystemEnginePolicy systemEngine;
  HeuristicPolicy heuristic;
};

/// What a system scan looks at; each switch becomes engine flags.
struct SystemScanOptions {
  static constexpr size_t kSwitchCount = 9;

  std::array<bool, kSwitchCount> switches{};
};

}  // namespace vqsm
