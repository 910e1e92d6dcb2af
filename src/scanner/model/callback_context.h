/// The context of a scan, which an engine's callbacks find again by its id. It belongs to the
/// thread that makes the engine call.
#pragma once

#include <cstdint>

#include "host/util/ticks.h"
#include "scanner/model/engine_ids.h"

namespace vqsm {

class IPWH_TaskWrap;
struct DatabaseEntryWriter;
struct ObjectScanRequest;

struct EngineCallbackContext {
  // Both are null in the context of a database validation, and set in every other.
  IPWH_TaskWrap* task = nullptr;
  ObjectScanRequest* request = nullptr;
  /// Set only in the context of a database validation.
  DatabaseEntryWriter* databaseEntries = nullptr;

  uint32_t threadId = 0;             ///< The thread that makes the engine call.
  CPluginDllWrap* plugin = nullptr;  ///< The engine that is being called; null between engines.
  uint16_t scanFlags = 0;            ///< Of that call.
  Deadline deadline{};
  bool finished = false;      ///< An engine's status no longer stops the object.
  bool ignoresAbort = false;  ///< The "state": an abort or a time-out does not count as a failure.
  bool skipsReputationCheck = false;  ///< Detections are posted without asking the checker.
};

}  // namespace vqsm
