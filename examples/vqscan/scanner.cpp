/*
 * Drives VQSM32S.dll through exports looked up by name. The constructor hands it the callback
 * table, `Start` applies the settings and then loads the engines, and `Scan` runs one target as a
 * task. The callbacks find their `TaskContext` through the context pointer and pass events and
 * detections on to the `ScanReport`. Cancelling works through a flag that is never cleared and a
 * mutex-guarded pointer to the running task.
 */
#include "scanner.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "console.h"
#include "engine_trial.h"
#include "paths.h"
#include "vqsm/host.h"

// One name gives both the function's type and the text to look up, so the two cannot drift apart.
#define EXPORT(name) library_.Find<decltype(name)>(#name)

namespace vqscan {
namespace {

/// The context that the library hands back to every callback of a task.
struct TaskContext {
  ScanReport& report;
  decltype(EngHostCancelTask)* cancelTask;
  uint32_t taskId = 0;
  bool finished = false;
};

std::atomic<bool> g_cancelled;
std::mutex g_runningTaskMutex;
const TaskContext* g_runningTask;

void SetRunningTask(const TaskContext* task) {
  const std::lock_guard lock(g_runningTaskMutex);
  g_runningTask = task;
}

void VQSM_STDCALL OnTaskStarted(uint32_t taskId, void* context) {
  auto& task = *static_cast<TaskContext*>(context);
  // The id is stored before the task is published, so `Cancel` never reads an id that is not yet
  // set.
  task.taskId = taskId;
  SetRunningTask(&task);
}

void VQSM_STDCALL OnTaskEvent(const EngHostEventRecord* record, void* context) {
  const auto& task = *static_cast<TaskContext*>(context);
  if (record->header.type == VQSM_EVENT_OBJECT_SCANNED) task.report.AddEvent(record->scan);
  // A cancel that came before the task's id was known has not reached the library.
  if (g_cancelled) task.cancelTask(task.taskId, 0);
}

void VQSM_STDCALL OnTaskReport(const EngHostReportRecord* record, void* context) {
  if (record->type == VQSM_REPORT_SYSTEM_ITEM) return;  // Comes with a detection of its own.
  static_cast<TaskContext*>(context)->report.AddDetection(record->detection);
}

void VQSM_STDCALL OnTaskFinished(const EngHostFinishedRecord* /*record*/, void* context) {
  static_cast<TaskContext*>(context)->finished = true;
}

constexpr EngHostCallbackTable kCallbacks{.OnTaskStarted = OnTaskStarted,
                                          .OnTaskEvent = OnTaskEvent,
                                          .OnTaskReport = OnTaskReport,
                                          .OnTaskFinished = OnTaskFinished};

}  // namespace

Scanner::Scanner(const Options& options)
    : options_(options), library_(ProgramFolder() / L"VQSM32S.dll") {
  if (!EXPORT(EngHostInitialize)(&kCallbacks, 0)) {
    throw std::runtime_error("VQSM32S.dll does not initialise");
  }
}

// This body runs before `library_` is destroyed, so the export can still be found. It does not run
// when the constructor throws.
Scanner::~Scanner() { EXPORT(EngHostUninitialize)(0); }

void Scanner::Start() const {
  // Before the engines: loading them opens the databases that the settings ask for.
  EXPORT(EngHostSetNumericSetting)("EnableUtf8Alerts", 1, 0);
  for (const auto& [name, value] : options_.settings) {
    if (!EXPORT(EngHostSetNumericSetting)(name.c_str(), value, 0)) {
      throw std::runtime_error("unknown setting '" + name + "' (names are case-sensitive)");
    }
  }
  LoadEngines();
}

void Scanner::LoadEngines() const {
  // The records keep pointers into these paths. A deque leaves its elements in place as it grows;
  // a vector would move them, and short paths would leave dangling pointers.
  std::deque<std::filesystem::path> folders;
  std::vector<EngineLoadRecord> records;
  for (const EngineChoice& engine : options_.engines) {
    TryEngine(engine.dll);
    records.push_back({.engineId = engine.id,
                       .kind = engine.kind,
                       .dllPath = engine.dll.c_str(),
                       .folder = folders.emplace_back(engine.dll.parent_path()).c_str()});
  }
  // The online engine stays idle unless the settings switch reputation on. It has the last word,
  // unless it must come first: the first record's folder is where the product's other DLLs are.
  const std::filesystem::path baseFolder = ProgramFolder();
  // `front` needs at least one engine in the options. With the program in C:\vq and the first
  // engine in C:\vq\e, the online record goes first and C:\vq leads.
  records.insert(folders.front() == baseFolder ? records.end() : records.begin(),
                 {.engineId = VQSM_ENGINE_ID_ONLINE,
                  .kind = VQSM_ENGINE_KIND_FILE,
                  .name = "Online",
                  .folder = baseFolder.c_str()});
  if (!EXPORT(EngHostLoadEngines)(records.data(), records.size(), 0)) {
    throw std::runtime_error("VQSM32S.dll does not take the engines");
  }
  // Success of the call is not taken as proof that every engine is in, so each DLL is looked for
  // in the process.
  for (const EngineChoice& engine : options_.engines) {
    // A rootkit engine is loaded only while it works.
    if (engine.kind == VQSM_ENGINE_KIND_ROOTKIT || GetModuleHandleW(engine.dll.c_str())) continue;
    throw std::runtime_error("the engine " + ToUtf8(engine.dll.native()) + " was not loaded");
  }
}

bool Scanner::Scan(const std::wstring& target, ScanReport& report) const {
  // Must outlive the task, which reads it by pointer. Its size is counted in UTF-8 bytes with the
  // closing zero: C:\é has 4 characters but a size of 6.
  const std::string path = ToUtf8(target);
  EngHostTaskRecord record{};
  record.onDemand = {.type = VQSM_TASK_ON_DEMAND,
                     .mustBeOne = {1, 1},
                     .scanFlags = VQSM_SCAN_UTF8,
                     .targetKind = VQSM_TARGET_FILE,
                     .defaultAction = options_.action,
                     .scanArchives = options_.archives,
                     .scanAllFiles = !options_.extensions,
                     .extensionsToScan = options_.extensions ? options_.extensions->c_str() : "",
                     .extensionsToExclude = options_.excludedExtensions.c_str(),
                     .targetsSize = path.size() + 1,
                     .targets = path.c_str()};
  TaskContext task{.report = report, .cancelTask = EXPORT(EngHostCancelTask)};
  EXPORT(EngHostScanTask)(&record, &task, 0);
  // The context lives on this stack frame, so it is withdrawn before returning. The lock makes
  // this wait for a `Cancel` that is still using it.
  SetRunningTask(nullptr);
  return task.finished;
}

void Scanner::Cancel() {
  // Raised before the lookup: if no task is published yet, `OnTaskEvent` sees the flag and cancels
  // with the id it has by then.
  g_cancelled = true;
  const std::lock_guard lock(g_runningTaskMutex);
  if (g_runningTask) g_runningTask->cancelTask(g_runningTask->taskId, 0);
}

bool Scanner::IsCancelled() { return g_cancelled; }

}  // namespace vqscan
