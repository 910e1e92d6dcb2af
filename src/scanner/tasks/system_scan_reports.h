/// Turns the events of a system-scan engine into the records that tasks report. No state is kept.
#pragma once

#include <cstdint>

#include "scanner/model/cancel_node.h"
#include "scanner/model/task_records.h"
#include "vqsm/system_engine.h"

namespace vqsm {

/// The item's event code tells a cookie from an infection.
SystemScanDetection FillDetectionBlock(const ZnaseItem& item, uint32_t engineFlags,
                                       bool secondGeneration);

/// `counters` may be null; the event's own are not read.
EngHostProgressEvent MakeProgressEvent(uint32_t taskId, uint32_t progressCount,
                                       const ZnaseProgress& event,
                                       const SystemScanCounters* counters);

SystemScanEnd EndStatus(bool failed, const CCancelTask& node);

/// Null for an event that is too short to hold them.
inline const SystemScanCounters* CountersOf(const ZnaseProgress& event) {
  return event.header.size >= sizeof(event) ? &event.counters : nullptr;
}

}  // namespace vqsm
