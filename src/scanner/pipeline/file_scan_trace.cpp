/*
 * Appends tab-separated lines to one trace file that the scanning threads share. Building a trace
 * object gathers the task, the object's name and its digest and writes the start line; `Finish`
 * writes the end line from the same fields, adding the result and the elapsed ticks. A reader can
 * pair the two by thread, engine and name.
 */
#include "scanner/pipeline/file_scan_trace.h"

#include <windows.h>

#include "host/util/clock.h"
#include "host/util/critical_section.h"
#include "host/util/text.h"
#include "host/util/ticks.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

std::string FormatLocalTime() {
  const SYSTEMTIME now = CurrentLocalTime();
  return FormatString("%04d-%02d-%02d %02d:%02d:%02d.%03d", now.wYear, now.wMonth, now.wDay,
                      now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
}

}  // namespace

CFileScanTrace::CFileScanTrace(const ScannedObject& object, EngineId engineId)
    : engineId_(engineId) {
  if (!g_fileScanTraceOn) return;
  const IPWH_TaskWrap& task = object.Task();
  task_ = task.GetTaskType() == TaskType::OnAccess
              ? FormatDecimal(static_cast<int32_t>(task.GetExtraEngineFlags()))
              : "ODS";
  if (object.IsMember()) {
    name_ = TextOrEmpty(object.header.memberName);
  } else {
    name_ = WideToAnsi(TextOrEmpty(object.header.wideName));
    GetHiveDbManager().ReadSha1Property(object.Request().fileRecord, sha1_);
  }
  WriteLine("", "--");
  // Taken after the start line is written, so the digest lookup and that write don't count as
  // engine time.
  startTick_ = GetTickCount();
}

void CFileScanTrace::Finish(ScanResult result) const {
  // Tracing switched on midway leaves no start tick, so no end line appears without its start.
  if (!g_fileScanTraceOn || !startTick_) return;
  WriteLine(FormatDecimal(static_cast<int32_t>(result)), std::to_string(TicksSince(*startTick_)));
}

void CFileScanTrace::WriteLine(const std::string& result, const std::string& elapsed) const {
  std::FILE* file = g_fileScanTraceFile;
  if (!file) return;
  const std::string digest = sha1_.valid && !sha1_.IsZero() ? FormatHex(sha1_.bytes) : "";

  static CriticalSection traceLock;
  const std::lock_guard lock(traceLock);
  // Stamped under the lock, so lines stand in the file in the order they were stamped.
  const std::string line =
      FormatString("%s\t%s\t%s\t%d\t%lu\t%s\t%s\t%s\n", FormatLocalTime().c_str(), task_.c_str(),
                   result.c_str(), static_cast<int>(engineId_), GetCurrentThreadId(),
                   elapsed.c_str(), name_.c_str(), digest.c_str());
  std::fputs(line.c_str(), file);
  std::fflush(file);
}

}  // namespace vqsm
