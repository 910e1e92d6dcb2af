/// A trace for finding slow engines and slow objects: one line when an engine call begins and one
/// when it ends. No export switches it on. Any number of scanning threads may trace at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/util/digest.h"
#include "scanner/pipeline/scanned_object.h"

namespace vqsm {

/// The engine passes make trace objects only while this is set.
inline constinit std::atomic<bool> g_traceEnginePasses = false;
/// Trace objects write only while this is set and there is a file, which stays its opener's.
inline constinit std::atomic<bool> g_fileScanTraceOn = false;
inline constinit std::atomic<std::FILE*> g_fileScanTraceFile = nullptr;

class CFileScanTrace {
 public:
  /// Writes the start line.
  CFileScanTrace(const ScannedObject& object, EngineId engineId);

  /// Writes the end line.
  void Finish(ScanResult result) const;

 private:
  void WriteLine(const std::string& result, const std::string& elapsed) const;

  EngineId engineId_;
  std::string task_;  ///< The task's number for an on-access task, else "ODS".
  std::string name_;
  Sha1Digest sha1_;
  std::optional<uint32_t> startTick_;  ///< None when the trace was off at the start.
};

}  // namespace vqsm
