/*
 * Loads the library and the benchmark's engine as DLLs and drives both through their exports. A
 * scan first hands the engine its work and sets the library's threading, then runs one task whose
 * events are counted in a `TaskContext`. Afterwards the files reported, the failures and the
 * engine's own byte count must match the sample, or the scan throws. The work, the setting and the
 * byte count belong to the whole process, so scans must follow one another and not overlap.
 */
#include "library.h"

#include <string>

#include "measure.h"
#include "vqsm/host.h"

// Takes both type and export name from one declaration: `EXPORT(engine_, BenchCompute)` looks up
// "BenchCompute" and returns it with that function's type.
#define EXPORT(module, name) Find<decltype(name)>(module, #name)

namespace bench {
namespace {

template <typename Function>
Function* Find(const vqsm::ModuleHolder& module, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module.Get(), name)));
}

// Lives on the stack of `Scan` and reaches `OnTaskEvent` as its untyped `context`.
struct TaskContext {
  const Library::Progress& progress;
  uint32_t files = 0;
  uint32_t failures = 0;
};

void VQSM_STDCALL OnTaskEvent(const EngHostEventRecord* record, void* context) {
  if (record->header.type != VQSM_EVENT_OBJECT_SCANNED) return;
  auto& task = *static_cast<TaskContext*>(context);
  ++task.files;
  // Assigned, not added up, so `Scan` judges by the figure in the last record.
  task.failures = record->scan.failures;
  if (task.progress) task.progress(task.files);
}

constexpr EngHostCallbackTable kCallbacks{.OnTaskEvent = OnTaskEvent};

}  // namespace

Library::Library(const std::filesystem::path& distFolder, const std::filesystem::path& engineDll)
    : library_(LoadLibraryW((distFolder / L"VQSM32S.dll").c_str())),
      engine_(LoadLibraryW(engineDll.c_str())) {
  Require(library_ && engine_, "the library or the engine does not load");
  const EngineLoadRecord record{.engineId = 1,
                                .kind = VQSM_ENGINE_KIND_FILE,
                                .dllPath = engineDll.c_str(),
                                .folder = distFolder.c_str()};
  // The order counts: the engine is loaded only once the library has been initialized.
  Require(EXPORT(library_, EngHostInitialize)(&kCallbacks, 0) &&
              EXPORT(library_, EngHostLoadEngines)(&record, 1, 0),
          "the library does not start");
}

// Runs before the members are destroyed, so both DLLs are still loaded while the library shuts
// down.
Library::~Library() { EXPORT(library_, EngHostUninitialize)(0); }

void Library::Scan(const Sample& sample, const Work& work, Threads threads,
                   const Progress& progress) const {
  EXPORT(engine_, BenchSetWork)(&work);
  // Set before every task, so a scan on one thread does not carry over to the next.
  EXPORT(library_, EngHostSetNumericSetting)("DisableConcurrentScan", threads == Threads::One, 0);

  // The record keeps bare pointers into this string, so it must outlive the task. `targetsSize`
  // counts the closing zero as well: a path of 10 bytes gives 11.
  const std::string target = sample.path.string();
  EngHostTaskRecord record{};
  record.onDemand = {.type = VQSM_TASK_ON_DEMAND,
                     .mustBeOne = {1, 1},
                     .scanFlags = VQSM_SCAN_UTF8,
                     .targetKind = VQSM_TARGET_FILE,
                     .scanArchives = sample.archives,
                     .scanAllFiles = 1,
                     .extensionsToScan = "",
                     .extensionsToExclude = "",
                     .targetsSize = target.size() + 1,
                     .targets = target.c_str()};
  TaskContext task{progress};
  EXPORT(library_, EngHostScanTask)(&record, &task, 0);
  // Taking the byte count also sets it back to zero for the next scan. If an earlier test fails,
  // the count is left as it is, but the exception then ends the program.
  Require(task.files == sample.files && task.failures == 0 &&
              EXPORT(engine_, BenchTakeBytesRead)() == sample.bytes,
          "the library did not scan all of " + target);
}

decltype(BenchCompute)* Library::Compute() const { return EXPORT(engine_, BenchCompute); }

}  // namespace bench
