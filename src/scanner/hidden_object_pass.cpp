// The rootkit pass, which precedes an on-demand task's own scan: every object that the rootkit
// engine finds hidden is scanned, and is reported even when no other engine knows it.

#include "engines/nightglass_plugin.h"
#include "host/util/file_system.h"
#include "host/util/long_paths.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

using Content = HiddenObject::Content;

/// The file operations work by name, and take a file that they cannot find for deleted.
bool IsReachableByName(const HiddenObject& object) {
  return object.content == Content::File &&
         GetWidePathKind(ToFileSystemPath(object.request.wideName)) == PathKind::File;
}

// Connects the rootkit engine's plugin with the scanner: the plugin is given this object, and its
// calls are passed on to the task or the manager. Everything that changes during a pass is kept in
// the task, not here.
class HiddenObjectScanner final : public IHiddenObjectScanner {
 public:
  explicit HiddenObjectScanner(CScannerManager& manager) : manager_(manager) {}

  void EnterPass(IPWH_TaskWrap& task) override { task.GetTaskObject()->BeginHiddenObjectPass(); }
  void LeavePass(IPWH_TaskWrap& task) override { task.GetTaskObject()->EndHiddenObjectPass(); }

  std::optional<std::wstring> GetTargetPath(IPWH_TaskWrap& task) override {
    const CPWH_OD_TaskWrap& owner = *task.GetTaskObject();
    const auto targets = owner.GetTargets();
    // Only the first target counts, and a task without targets yields no path.
    if (!targets || targets->empty()) return std::nullopt;
    return owner.WidePath(targets->front());
  }

  void SetProgress(IPWH_TaskWrap& task, uint16_t percent, uint16_t hundredths) override {
    task.GetTaskObject()->SetProgress(percent, hundredths);
  }

  void ScanAndReport(IPWH_TaskWrap& task, EngineId selector, const HiddenObject& object) override {
    HiddenObjectState& state = task.GetTaskObject()->HiddenObjects();
    // Describes the current object to the code that runs below, for the length of this call only;
    // `item` points into `object` and must not be kept longer.
    const ScopedValue current(state, {.active = true,
                                      .usesFileEngines = true,
                                      .inMemory = object.content == Content::Memory,
                                      .reachableByName = IsReachableByName(object),
                                      .count = 1,
                                      .rawAccessPath = object.rawAccessPath,
                                      .item = &object.item});
    task.ResetItemState();
    ObjectScanRequest& request = object.request;
    EngineCallbackContext context{.task = &task, .request = &request};
    bool report = false;
    if (object.content != Content::None) {
      // A scan that was not aborted decides by its result alone whether a report follows.
      report = manager_.ScanObject(selector, context).NeedsReport();
    }
    // An object without readable content hides all the same.
    if (object.content == Content::None || (request.aborted && !request.handled)) {
      // With `Content::None` the scan above was skipped; otherwise it was aborted with nothing
      // handled. Both cases turn the file engines and access by name off before the passes run,
      // and both are reported whatever the passes find.
      state.usesFileEngines = state.reachableByName = false;
      RunPassesAlone(selector, context);
      report = true;
    }
    // Taken after the scans, which may change the task's item, and before the reset below.
    request.currentItem = task.GetCurrentItem();
    if (report) task.ReportObjectResult(*g_hostConnector, request);
    task.ResetItemState();
  }

 private:
  void RunPassesAlone(EngineId selector, EngineCallbackContext& context) {
    ObjectScanRequest& request = *context.request;
    const ThreadScanContext threadContext(context.task, &request);
    // The engine-handle list knows an object by this address, not by the text, so it must be the
    // request's own buffer.
    request.key = request.narrowName;
    manager_.RunEnginePasses({context, request, /*handle=*/nullptr, kNoParent}, selector);
  }

  CScannerManager& manager_;
};

}  // namespace

std::unique_ptr<CPluginDllWrap> CScannerManager::CreateRootkitPlugin() {
  // The plugin owns the scanner, which keeps a reference to this manager, so the plugin must not
  // outlive it.
  return std::make_unique<CNightglassPlugin>(std::make_unique<HiddenObjectScanner>(*this));
}

void CScannerManager::RunHiddenObjectPass(CPWH_OD_TaskWrap& task) {
  // The policy is applied before any engine is started.
  ApplyPolicyOnce(task);
  for (CPluginDllWrap* engine = NextEngine(nullptr); engine; engine = NextEngine(engine)) {
    // The cast gives null for engines of other kinds, which are passed over.
    auto* rootkitEngine = dynamic_cast<CNightglassPlugin*>(engine);
    if (rootkitEngine && rootkitEngine->IsListed()) {
      rootkitEngine->RunRootkitScan(task, task.GetObjectScanMode());
    }
  }
}

}  // namespace vqsm
