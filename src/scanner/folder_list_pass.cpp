// The pass over the images of the running programs, which a task may ask for ahead of its targets.

#include "engines/kmt_plugin.h"
#include "host/util/file_system.h"
#include "host/util/impersonation.h"
#include "host/util/processes.h"
#include "host/util/registry.h"
#include "host/util/text.h"
#include "objectio/minifilter/minifilter_connection.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

using ProgramList = OwningList<CDirIterator>;

// Without a minifilter device the answer is false, and the pass is not held back.
bool WokeFromSleepLately() {
  HANDLE device = GetMinifilterConnection().OpenDevice();
  return device && IsWithinAfterSleepInterval(device);
}

void AddProgramsOfEngine(KmtPlugin& engine, ProgramList& programs) {
  for (ScanFolderEntry& entry :
       engine.GetScanFolderList().value_or(std::vector<ScanFolderEntry>())) {
    if (entry.processIds.empty()) continue;
    programs.Append(
        std::make_unique<CDirIterator>(std::move(entry.path), std::move(entry.processIds)));
  }
}

// Each callback adds an item with a single process id, whereas an engine's entry can bring several
// for one path.
void AddRunningPrograms(ProgramList& programs) {
  EnumerateRunningProcessImages([&](const wchar_t* image, uint32_t processId) {
    programs.Append(std::make_unique<CDirIterator>(image, std::vector{processId}));
  });
}

/// Where the product's update agent unpacks its programs; empty when that is not known.
std::wstring UpdateAgentFolder() {
  const ActAsProcess asProcess;
  std::wstring temp;
  if (!ExpandEnvironmentString(L"%TEMP%", temp, /*rejectUnexpanded=*/true)) return {};
  // The closing backslash keeps the prefix test from also matching a sibling such as `vqdlq.tmp2`.
  return JoinPath(temp, L"vqdlq.tmp\\");
}

}  // namespace

void CScannerManager::ScanFolderList(CPWH_OD_TaskWrap& task) {
  // One pass runs at a time for the whole manager; a task that finds one running skips its own and
  // does not wait. The guard below comes after this test, so that a skipped call cannot clear the
  // flag of the pass that is running.
  if (folderListPassRunning_.exchange(true)) return;
  const ScopeExit passEnded([this] { folderListPassRunning_ = false; });

  ProgramList programs;
  if (task.IsOwnFrontEndProcess()) {
    KmtPlugin* engine = SystemScanPlugin();
    if (WokeFromSleepLately() || (engine && !AreEnginesUpdated())) return;
    if (engine) AddProgramsOfEngine(*engine, programs);
  }
  // Serves other tasks, and is also the fallback when the engine is absent, gives no list, or
  // lists no entry with processes.
  if (programs.Count() == 0) AddRunningPrograms(programs);

  const std::wstring updateFolder = UpdateAgentFolder();
  task.EnterFolderListPass();
  const ScopeExit leavePass([&] { task.LeaveFolderListPass(); });
  for (const CDirIterator& program : programs) {
    if (task.IsCancelled()) break;
    // The test for an empty folder is needed, because an empty prefix would match, and so exclude,
    // every program.
    bool excluded = !updateFolder.empty() && StartsWithNoCase(program.path, updateFolder);
    WithPolicy([&](const ManagerPolicy& policy) {
      excluded = excluded || IsPathExcluded(program.path, policy.folderListExclusions);
    });
    if (!excluded) ScanOnePath(program.path, program.processIds, task, /*size=*/0);
  }
}

}  // namespace vqsm
