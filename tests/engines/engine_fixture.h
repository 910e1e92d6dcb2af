/// A scanner manager and a task just large enough to run engines through their wrappers.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/engine_handle_list.h"
#include "engines/engine_host.h"
#include "engines/plugin_dll_wrap.h"
#include "host/settings/environment.h"
#include "host/util/text.h"
#include "objectio/callback_handles.h"
#include "objectio/xio_lib.h"
#include "scanner/model/callback_ids.h"
#include "scanner/model/thread_scan_context.h"
#include "scanner/tasks/base_task.h"
#include "support/scriptable_engine.h"
#include "support/test_folder.h"

namespace vqsm::test {

// Answers from plain fields that a test sets beforehand and notes the stops in order. Only the ids
// go through the real registry, so that calls with unknown ids can be tested.
struct FakeEngineHost final : IEngineHost {
  uint32_t RegisterEngineCallbackContext(EngineCallbackContext& context) override {
    return ids.Register(&context);
  }
  EngineCallbackContext* FindEngineCallbackContext(uint32_t id) override {
    return ids.Find<EngineCallbackContext>(id);
  }
  void UnregisterEngineCallbackContext(uint32_t id) override { ids.Unregister(id); }
  // Any id but peerId gets null, as if that engine were not there.
  CPluginDllWrap* FindPlugin(EngineId id) override { return id == peerId ? peer : nullptr; }
  DetectionCheck CheckDetectionReputation(EngineCallbackContext&) override { return check; }
  void OnEngineStopStatus(IPWH_TaskWrap&, ObjectScanRequest&, bool aborted) override {
    stops.push_back(aborted);
  }

  CallbackIdRegistry ids;
  EngineId peerId = 0;
  CPluginDllWrap* peer = nullptr;
  DetectionCheck check = DetectionCheck::Keep;
  std::vector<bool> stops;
};

// Lets a test choose the settings that a wrapper asks for and gathers requests and questions about
// processes in one list, in the order in which they arrive.
struct FakeEngineTask final : CPWH_TaskWrap {
  TaskType GetTaskType() const override { return TaskType::OnDemand; }
  uint32_t GetTaskId() const override { return 2; }
  bool ReportObjectResult(CPWHConnector&, ObjectScanRequest&) override { return true; }
  uint32_t GetObjectTimeLimit() const override { return timeLimit; }
  ActionCode GetRequestedAction() const override { return action; }
  bool ScansArchivesAndMailboxes() const override { return archives; }
  bool IsAdvancedHeuristicEnabled() const override { return heuristic; }
  const char* GetEngineExtraSettings(const CPluginDllWrap&) const override { return extra; }
  void OnEngineRequest(const CPluginDllWrap&, uint32_t a, uint32_t b, std::string_view text,
                       std::string_view objectName) override {
    // The numbers are written in hexadecimal without a prefix: 0x12345 and 7 with "text" for
    // "object" give "12345 7 text|object". The views are appended, not formatted, as they need not
    // end with a null.
    heard.push_back(FormatString("%x %x ", a, b).append(text).append("|").append(objectName));
  }
  bool AskProcessScan(uint32_t processId) override {
    heard.push_back("process " + std::to_string(processId));
    return wantsProcesses;
  }

  uint32_t timeLimit = 0;
  ActionCode action = ActionCode::None;
  bool archives = false;
  bool heuristic = false;
  bool wantsProcesses = true;
  // Not owned: the text must live as long as a wrapper may ask for it.
  const char* extra = nullptr;
  std::vector<std::string> heard;
};

class EngineTest : public ::testing::Test {
 protected:
  static constexpr EngineId kPlainEngine = 7;

  EngineTest() {
    SetHostMode(HostMode::Standalone);
    SetBaseFolder(DistPath());
    // Callbacks carry an id but no host and reach it through this global, so only one fixture can
    // be in use at a time.
    g_engineHost = &host_;
    GetXioLib().Initialize();
    GetXioLib().Configure(CXiolibCallbackList::Callbacks());
  }
  ~EngineTest() override {
    // The files that engines left open are closed while the library is still loaded. This
    // fixture's members are destroyed only after this body, those of a derived fixture before it.
    CloseEngineOpenedFiles();
    GetXioLib().Unload();
    g_engineHost = nullptr;
    // Loading an engine makes the test's folder the current one, which could then not be removed.
    SetCurrentDirectoryW(TestBinaryPath().c_str());
  }

  /// Unloads its engine when it goes.
  struct Plugin : CPluginDllWrap {
    Plugin() : CPluginDllWrap(CreateZnaApiDllWrapProxy()) {}
    // Runs while the base part is still whole. A destructor does not dispatch to a more derived
    // class, and the qualified name makes that plain.
    ~Plugin() override { CPluginDllWrap::UnloadDll(); }
  };

  bool Load(CPluginDllWrap& plugin, const ScriptableEngine& engine, EngineId id = kPlainEngine,
            PluginKind kind = PluginKind::File) {
    plugin.AttachManager(host_);
    return plugin.LoadDll({id, kind, "Scriptable", engine.Path(), engine.Folder()});
  }

  bool Start(CPluginDllWrap& plugin, const ScriptableEngine& engine, EngineId id = kPlainEngine) {
    // Set before the engine is loaded and initialized, so that a callback made during either finds
    // its plugin. It stays set when loading fails.
    context_.plugin = &plugin;
    return Load(plugin, engine, id) && plugin.InitializeEngine();
  }

  static std::wstring MakeFile(const std::wstring& name, std::string_view content) {
    const std::wstring path = TestFolder() + L"\\" + name;
    WriteTestFile(path, content);
    return path;
  }

  /// Opens the object and lists it, as the pipeline does.
  void OpenObject(std::string_view content) {
    path_ = MakeFile(L"object.bin", content);
    request_.SetObjectName(path_);
    // The narrow name comes from SetObjectName, which therefore has to run first. Tests look the
    // object up again under this key.
    request_.key = request_.narrowName;
    // The handle may keep this pointer instead of a copy, so the path is held in a member that
    // lives as long as the fixture.
    object_.SetObjectName(request_.key, path_.c_str(), &task_);
    // A failure leaves only this method; the calling test runs on with an object that is not
    // listed.
    ASSERT_TRUE(object_.Open(kNoParent, 0, false));
    // On a second call emplace destroys the old entry before it makes the new one, so the object
    // is not listed twice.
    listed_.emplace(object_);
  }

  ScanResult Scan(CPluginDllWrap& plugin, uint32_t flags = 0) {
    return plugin.ScanObject(context_, request_, flags, kNoParent, &object_);
  }

  // The order of the members matters: callbacks_ uses the registry inside host_, and context_
  // points to task_ and request_.
  FakeEngineHost host_;
  ThreadScanSlots slots_;
  CXiolibCallbackList callbacks_{host_.ids};
  FakeEngineTask task_;
  ObjectScanRequest request_;
  EngineCallbackContext context_{.task = &task_, .request = &request_};
  std::wstring path_;
  CPluginFileNameHandle object_;
  // Declared last and so destroyed first, which takes the object off the list while it still
  // exists.
  std::optional<ListedEngineHandle> listed_;
};

}  // namespace vqsm::test
