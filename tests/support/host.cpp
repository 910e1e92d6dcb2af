#include "support/host.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "support/import_patch.h"
#include "support/reputation_folder.h"

namespace vqsm::test {
namespace {

/// The host context of one task.
struct RunningTask {
  const TaskObserver& observer;
  TaskLog log{};
  std::recursive_mutex mutex{};
  std::atomic<int> callbacksRunning = 0;
};

template <typename Record>
void Log(void* context, char letter, const Record& record) {
  auto& task = *static_cast<RunningTask*>(context);
  const bool alone = ++task.callbacksRunning == 1;
  {
    const std::lock_guard lock(task.mutex);
    task.log.overlapped |= !alone;
    task.log.order += letter;
    record(task.log);
    if (task.observer) task.observer(task.log);
  }
  --task.callbacksRunning;
}

void VQSM_STDCALL OnTaskStarted(uint32_t taskId, void* context) {
  Log(context, 'S', [&](TaskLog& log) { log.taskId = taskId; });
}

void VQSM_STDCALL OnTaskEvent(const EngHostEventRecord* event, void* context) {
  if (event->header.type == VQSM_EVENT_OBJECT_SCANNED) {
    Log(context, 'E', [&](TaskLog& log) { log.events.push_back(event->scan); });
  } else {
    Log(context, 'P', [&](TaskLog& log) { log.progress.push_back(event->progress); });
  }
}

void VQSM_STDCALL OnTaskReportEx(const EngHostReportRecord* report, void* context,
                                 EngHostReportReply* reply) {
  const bool isItem = report->type == VQSM_REPORT_SYSTEM_ITEM;
  Log(context, isItem ? 'I' : 'R', [&](TaskLog& log) {
    isItem ? log.items.push_back(report->item) : log.detections.push_back(report->detection);
    if (reply) log.replyValues.push_back(reply->value);
  });
}

void VQSM_STDCALL OnTaskReport(const EngHostReportRecord* report, void* context) {
  OnTaskReportEx(report, context, nullptr);
}

void VQSM_STDCALL OnTaskFinished(const EngHostFinishedRecord* end, void* context) {
  Log(context, 'F', [&](TaskLog& log) {
    if (end->taskId != log.taskId) log.order += '?';
  });
}

void VQSM_STDCALL OnTaskFailed(const EngHostFailedRecord*, void* context) {
  Log(context, 'X', [](TaskLog&) {});
}

DWORD WINAPI TicksOfAMinuteAgo() { return static_cast<DWORD>(GetTickCount64() - 60'000); }

void Require(bool holds, const std::string& what) {
  if (!holds) throw std::runtime_error(what + " failed");
}

template <typename Function>
void Bind(HMODULE module, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  Require(function != nullptr, std::string("binding ") + name);
}

}  // namespace

std::string ToUtf8(std::wstring_view text) {
  std::string utf8(text.size() * 3, '\0');
  utf8.resize(WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                  utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr));
  return utf8;
}

std::string EventName(std::wstring path) {
  CharUpperBuffW(path.data(), path.size());
  return ToUtf8(path).substr(0, sizeof(EngHostScanEvent::objectName) - 1);
}

std::vector<std::string> TaskLog::EventNames() const {
  std::vector<std::string> names;
  for (const EngHostScanEvent& event : events) names.emplace_back(event.objectName);
  return names;
}

TestHost::TestHost()
    : module_(LoadLibraryW(DistPath(L"VQSM32S.dll").c_str())),
      callbacks_{nullptr,        OnTaskStarted, OnTaskEvent, OnTaskReport,
                 OnTaskFinished, OnTaskFailed,  nullptr,     OnTaskReportEx} {
  Require(module_ != nullptr, "loading VQSM32S.dll");
  Bind(module_, "EngHostInitialize", api_.Initialize);
  Bind(module_, "EngHostInitialize2", api_.Initialize2);
  Bind(module_, "EngHostLoadEngines", api_.LoadEngines);
  Bind(module_, "EngHostSetNumericSetting", api_.SetNumericSetting);
  Bind(module_, "EngHostScanTask", api_.ScanTask);
  Bind(module_, "EngHostCancelTask", api_.CancelTask);
  Bind(module_, "EngHostUninitialize", api_.Uninitialize);
  if (!PathExists(baseFolder_ + L"\\xio4av.dll")) {
    CopyIntoFolder(DistPath(L"xio4av.dll"), baseFolder_);
  }
  CreateTestFolders(Files());
}

TestHost::~TestHost() {
  api_.Uninitialize(0);
  FreeLibrary(module_);
}

std::wstring TestHost::Files(std::wstring_view name) {
  return TestFolder() + L"\\files" + (name.empty() ? L"" : L"\\") + std::wstring(name);
}

ScriptableEngine& TestHost::AddEngine(const EngineSetUp& setUp) {
  const std::wstring fileName = L"engine" + std::to_wstring(records_.size()) + L".dll";
  engines_.push_back(std::make_unique<ScriptableEngine>(baseFolder_, fileName, setUp.exports));
  AddEngineRecord(setUp, engines_.back()->Path());
  return *engines_.back();
}

void TestHost::AddEngineRecord(const EngineSetUp& setUp, const std::wstring& dllPath) {
  records_.push_back({.engineId = setUp.id,
                      .kind = setUp.kind,
                      .name = names_.emplace_back("Engine" + std::to_string(setUp.id)).c_str(),
                      .dllPath = paths_.emplace_back(dllPath).c_str(),
                      .folder = baseFolder_.c_str(),
                      .customSettings = setUp.customSettings});
}

void TestHost::Set(const char* name, uint32_t value) const {
  Require(api_.SetNumericSetting(name, value, 0) == 1, std::string("setting ") + name);
}

void TestHost::Start() {
  Set("EnableUtf8Alerts", 1);
  Require(api_.Initialize2(&callbacks_, 0) == 1, "EngHostInitialize2");
  Require(LoadEngines(), "EngHostLoadEngines");
}

void TestHost::StartWithReputation() {
  for (const auto& [name, value] : kReputationSettings) Set(name, value);
  Set("KnownCleanFileEnabled", 1);
  const ImportPatch earlier(module_, "GetTickCount", &TicksOfAMinuteAgo);
  Start();
}

bool TestHost::LoadEngines() const {
  return api_.LoadEngines(records_.data(), records_.size(), 0) == 1;
}

TaskLog TestHost::Scan(const OnDemandScan& scan, const TaskObserver& observer) const {
  const std::string target = ToUtf8(scan.target);
  return Run(OnDemandRecord(scan, target), observer);
}

TaskLog TestHost::Run(const EngHostTaskRecord& task, const TaskObserver& observer) const {
  RunningTask running{observer};
  const bool accepted = api_.ScanTask(&task, &running, 0) == 1;
  running.log.accepted = accepted;
  return std::move(running.log);
}

EngHostTaskRecord OnDemandRecord(const OnDemandScan& scan, const std::string& target) {
  EngHostTaskRecord record{};
  record.onDemand = {.type = VQSM_TASK_ON_DEMAND,
                     .mustBeOne = {1, 1},
                     .scanFlags = scan.flags | VQSM_SCAN_UTF8,
                     .engineSelector = scan.engineSelector,
                     .targetKind = scan.targetKind,
                     .defaultAction = scan.action,
                     .scanArchives = scan.archives,
                     .scanAllFiles = scan.extensions == nullptr,
                     .extensionsToScan = scan.extensions ? scan.extensions : "",
                     .extensionsToExclude = "",
                     .targetsSize = target.size() + 1,
                     .targets = target.c_str()};
  return record;
}

void DetectContent(ScriptableEngine& engine, const std::string& bytes,
                   const std::string& detectionName) {
  engine.OnScan([&engine, bytes, detectionName](const ScanCall& call) {
    const std::optional<std::string> content = engine.ReadObject(call);
    if (content && content->find(bytes) != std::string::npos) {
      engine.Detect(call.contextId, detectionName);
    }
    return content.has_value();
  });
}

}  // namespace vqsm::test
