/// A host for tests: loads the built VQSM32S.dll and drives it through its exports alone.
///
///     TestHost host;
///     ScriptableEngine& engine = host.AddEngine();
///     DetectContent(engine, "bad", "Test.Bad");
///     host.Start();
///     const TaskLog log = host.Scan(OnDemandScan{.target = host.Files()});
///
/// Any thread may scan and cancel. What cannot be set up throws, which fails the test.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/scriptable_engine.h"
#include "support/test_folder.h"
#include "vqsm/host.h"

namespace vqsm::test {

std::string ToUtf8(std::wstring_view text);
/// A path as the event of its scan names it: in upper case, and in UTF-8.
std::string EventName(std::wstring path);

/// What an on-demand task is to do. The target is handed over as UTF-8.
struct OnDemandScan {
  std::wstring target;
  uint32_t action = VQSM_ACTION_NONE;
  bool archives = false;
  uint32_t flags = 0;  ///< Besides `VQSM_SCAN_UTF8`.
  uint32_t engineSelector = 0;
  uint32_t targetKind = VQSM_TARGET_FILE;
  const char* extensions = nullptr;  ///< Null scans every file.
};

/// Everything that the host's callbacks were told about one task.
struct TaskLog {
  /// The last event, which has the task's totals; all zero without one.
  EngHostScanEvent Totals() const { return events.empty() ? EngHostScanEvent{} : events.back(); }
  std::vector<std::string> EventNames() const;

  bool accepted = false;
  uint32_t taskId = 0;
  /// A letter for each callback: Started, Event, Progress, Report, Item, Finished, X for failed.
  std::string order;
  bool overlapped = false;  ///< Two callbacks ran at the same time.
  std::vector<EngHostScanEvent> events;
  std::vector<EngHostProgressEvent> progress;
  std::vector<DetectionReport> detections;
  std::vector<SystemScanItemReport> items;
  std::vector<uint32_t> replyValues;  ///< One for each report that came to `OnTaskReportEx`.
};

/// Called at the end of each callback, on its thread, with the log so far.
using TaskObserver = std::function<void(const TaskLog& log)>;

struct EngineSetUp {
  uint32_t id = 1;
  uint32_t kind = VQSM_ENGINE_KIND_FILE;
  EngineExports exports = EngineExports::Usual();
  const char* customSettings = nullptr;
};

class TestHost {
 public:
  struct Exports {
    decltype(EngHostInitialize)* Initialize;
    decltype(EngHostInitialize2)* Initialize2;
    decltype(EngHostLoadEngines)* LoadEngines;
    decltype(EngHostSetNumericSetting)* SetNumericSetting;
    decltype(EngHostScanTask)* ScanTask;
    decltype(EngHostCancelTask)* CancelTask;
    decltype(EngHostUninitialize)* Uninitialize;
  };

  /// Loads the DLL, and puts the file-access library into the base folder.
  TestHost();
  /// Uninitialises the DLL and frees it. Declare the host after what its engines' scripts use.
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  HMODULE Module() const { return module_; }
  const Exports& Api() const { return api_; }
  /// The callbacks that fill a `TaskLog`; a test may change entries before it initialises.
  EngHostCallbackTable& Callbacks() { return callbacks_; }

  /// The same folder as a `ReputationFolder`'s.
  static std::wstring BaseFolder() { return TestFolder() + L"\\base"; }
  /// A folder for the files to scan or, with a name, a path in it.
  static std::wstring Files(std::wstring_view name = {});

  /// The engine is named "Engine" and its id.
  ScriptableEngine& AddEngine(const EngineSetUp& setUp = {});
  /// A record for any other DLL, or for none.
  void AddEngineRecord(const EngineSetUp& setUp, const std::wstring& dllPath = {});
  void Set(const char* name, uint32_t value) const;
  /// Switches UTF-8 names on, initialises and loads the engines.
  void Start();
  /// The same with reputation switched on, and as if the quiet time after the loading were over.
  void StartWithReputation();
  bool LoadEngines() const;

  TaskLog Scan(const OnDemandScan& scan, const TaskObserver& observer = {}) const;
  TaskLog Run(const EngHostTaskRecord& task, const TaskObserver& observer = {}) const;
  void Cancel(uint32_t taskId) const { api_.CancelTask(taskId, 0); }

 private:
  HMODULE module_;
  Exports api_{};
  EngHostCallbackTable callbacks_;
  std::vector<std::unique_ptr<ScriptableEngine>> engines_;
  std::vector<EngineLoadRecord> records_;
  const std::wstring baseFolder_ = BaseFolder();
  // What the records point at.
  std::deque<std::string> names_;
  std::deque<std::wstring> paths_;
};

/// A valid on-demand record, which points at `target`.
EngHostTaskRecord OnDemandRecord(const OnDemandScan& scan, const std::string& target);

/// The engine reads each object, fails the scan when it cannot, and detects one that holds `bytes`.
void DetectContent(ScriptableEngine& engine, const std::string& bytes,
                   const std::string& detectionName);

}  // namespace vqsm::test
