/*
 * Brings up and takes down the state that scans share, and guards the policy and the action tables
 * with a lock each. The constructor publishes the manager through global pointers, `Initialize`
 * creates the members that can fail, and `Uninitialize` releases them once no task runs. When that
 * answers false, the stream mutex, the callbacks and the engine list stay in place for the task
 * that outlasted the wait.
 */
#include "scanner/scanner_manager.h"

#include "engines/engine_handle_list.h"
#include "engines/plugin_policy_table.h"
#include "host/settings/environment.h"
#include "host/util/libraries.h"
#include "host/util/module_exit.h"
#include "host/util/sys_inf_locker.h"
#include "host/util/temp_file.h"
#include "host/util/text.h"
#include "objectio/callback_handles.h"
#include "objectio/minifilter/minifilter_connection.h"
#include "objectio/minifilter/shared_read_channel.h"
#include "objectio/xio_lib.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

// Twenty waits of 99 ms make 1980 ms at most before the remaining tasks are cancelled.
constexpr int kWaitsForRunningTasks = 20;
constexpr DWORD kWaitForRunningTasksMs = 99;

}  // namespace

CScannerManager::CScannerManager(CPWHConnector& connector)
    : hostExecutablePath_(WideToAnsi(GetModulePath(nullptr))) {
  SetHostMode(HostMode::Standalone);
  g_hostConnector = &connector;
  g_scannerManager = this;
  g_engineHost = this;
  SetAlternateCopySource(this);
}

CScannerManager::~CScannerManager() {
  SetAlternateCopySource(nullptr);
  g_engineHost = nullptr;
  g_scannerManager = nullptr;
}

bool CScannerManager::Initialize() {
  if (!streamMutex_.emplace().IsUsable() || !threadSlots_.emplace().IsAllocated()) return false;
  fileCallbacks_ = std::make_unique<CXiolibCallbackList>(callbackIds_);
  if (!CreateTempFileList(GetStopEvent())) return false;
  if (!GetXioLib().Configure(CXiolibCallbackList::Callbacks())) return false;
  pluginsTable_ = std::make_unique<CPolicyZNAPluginsTable>();
  GetMinifilterConnection().OpenDevice();  // Without the driver, what needs it stays off.
  GetSysInfLocker();
  startTick_ = GetTickCount();
  return true;
}

bool CScannerManager::Uninitialize() {
  // The count is read before each sleep, so an idle manager goes on without delay.
  for (int wait = 0; wait < kWaitsForRunningTasks && runningTasks_ > 0; ++wait) {
    Sleep(kWaitForRunningTasksMs);
  }
  if (runningTasks_ > 0) {
    CancelAllTasks();
    UnloadEngines();
    return false;
  }
  WaitForThreadsToLeave();  // A worker that has told its task that it is done is not quite.
  UnloadEngines();
  {
    const std::lock_guard lock(engineListLock_);
    // The pointer owns nothing, so it is cleared under the same lock before the list drops its
    // wrappers.
    systemScanPlugin_ = nullptr;
    engines_.Clear();
  }
  CloseEngineOpenedFiles();
  WithPolicy([](ManagerPolicy& policy) {
    policy.taskExclusions.Clear();
    policy.folderListExclusions.Clear();
  });
  streamMutex_.reset();
  fileCallbacks_.reset();
  GetSharedReadChannel().Stop();
  CloseMinifilterConnection();
  DeleteTempFileList();
  threadSlots_.reset();
  GetHiveDbManager().Shutdown();
  // Comes after the file callbacks, which were built on this registry, have been destroyed.
  callbackIds_.Clear();
  return true;
}

HANDLE CScannerManager::GetStopEvent() const {
  return g_hostConnector ? g_hostConnector->GetStopEvent() : nullptr;
}

// `use` must not keep the reference, because the lock is released as soon as it returns.
void CScannerManager::WithPolicy(FunctionRef<void(ManagerPolicy&)> use) {
  const std::lock_guard lock(policyLock_);
  use(policy_);
}

// Copies the whole set under its lock, so the caller's tables need not outlive the call.
void CScannerManager::SetActionTables(const ActionRuleTables& tables) {
  const std::lock_guard lock(actionTablesLock_);
  actionTables_ = tables;
}

uint32_t CScannerManager::RegisterEngineCallbackContext(EngineCallbackContext& context) {
  return callbackIds_.Register(&context);
}

EngineCallbackContext* CScannerManager::FindEngineCallbackContext(uint32_t id) {
  return callbackIds_.Find<EngineCallbackContext>(id);
}

void CScannerManager::UnregisterEngineCallbackContext(uint32_t id) { callbackIds_.Unregister(id); }

}  // namespace vqsm
