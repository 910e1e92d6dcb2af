/*
 * Translates engine events into fixed records for the host. Findings, progress and the end of a
 * scan each have a function that works only on its arguments, so the calls need no order. Texts
 * that do not fit their field are cut.
 */
#include "scanner/tasks/system_scan_reports.h"

#include "host/util/bounded_text.h"

namespace vqsm {
namespace {

constexpr uint32_t kTopByte = 0xFF000000;

uint32_t FindingFlags(uint32_t eventCode, uint32_t engineFlags, bool secondGeneration) {
  // Only the top byte of the engine's flags is carried over: 0x12001A20 gives 0x12000000.
  uint32_t flags = engineFlags & kTopByte;
  flags |= eventCode == VQSM_SE_EVENT_COOKIE ? VQSM_FINDING_COOKIE : VQSM_FINDING_INFECTION;
  if (!secondGeneration) return flags;
  if (engineFlags & VQSM_SE_FLAG_SYSTEM_MALWARE) flags |= VQSM_FINDING_SYSTEM_MALWARE;
  return flags | VQSM_FINDING_SECOND_GENERATION;
}

}  // namespace

SystemScanDetection FillDetectionBlock(const ZnaseItem& item, uint32_t engineFlags,
                                       bool secondGeneration) {
  SystemScanDetection detection{
      .flags = FindingFlags(item.header.code, engineFlags, secondGeneration),
      .itemFlags = item.flags,
      .engineFlags = engineFlags,
      .itemValue = item.value,
      .engineItemFlags = item.flags,
      .tac = item.tac,
  };
  // Only itemFlags gets this bit; engineItemFlags stays as the engine gave it.
  if (engineFlags & VQSM_SE_FLAG_UTF8_NAMES) detection.itemFlags |= VQSM_ITEM_UTF8_NAME;
  CopyTruncated(detection.type, FieldText(item.type));
  CopyTruncated(detection.name, FieldText(item.name));
  CopyTruncated(detection.family, FieldText(item.family));
  CopyTruncated(detection.engineText, FieldText(item.engineText));
  CopyTruncated(detection.objectName, TextOrEmpty(item.objectName));
  return detection;
}

EngHostProgressEvent MakeProgressEvent(uint32_t taskId, uint32_t progressCount,
                                       const ZnaseProgress& event,
                                       const SystemScanCounters* counters) {
  EngHostProgressEvent progress{
      .taskId = taskId, .taskIdAgain = taskId, .progressCount = progressCount};
  CopyTruncated(progress.objectName, TextOrEmpty(event.objectName));
  if (counters) progress.counters = *counters;
  // This must follow the copy of the counters, which would overwrite the flag. Without counters it
  // is still set.
  if (event.flags & VQSM_ITEM_UTF8_NAME) progress.counters.flags |= VQSM_PROGRESS_UTF8_NAME;
  return progress;
}

SystemScanEnd EndStatus(bool failed, const CCancelTask& node) {
  // Failure is tested first, so a run that was cancelled and also failed is Failed.
  if (failed) return SystemScanEnd::Failed;
  return node.cancelled ? SystemScanEnd::Cancelled : SystemScanEnd::Done;
}

}  // namespace vqsm
