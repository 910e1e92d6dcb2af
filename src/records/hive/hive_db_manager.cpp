#include "records/hive/hive_db_manager.h"

#include "host/crash/fault_guard.h"
#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/file_system.h"
#include "host/util/registry.h"

namespace vqsm {
namespace {

constexpr uint32_t kSecondVersionId = 32;
constexpr wchar_t kFirstVersionDll[] = L"vqhive.dll";
constexpr wchar_t kSecondVersionDll[] = L"vqhive2.dll";
constexpr wchar_t kDatabaseFile[] = L"hive.db";

uint32_t AsArgument(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

bool IsSecondVersionSelected() {
  return GetSettings().HiveVersionId == kSecondVersionId &&
         FileExistsW(BaseFolderPath(kSecondVersionDll).c_str());
}

}  // namespace

HiveDbManager& GetHiveDbManager() {
  static HiveDbManager manager;
  return manager;
}

bool HiveDbManager::IsEnabled() {
  const EngineHostSettings& settings = GetSettings();
  return (settings.ULFlags & kUlFileRecords) != 0 &&
         (settings.HiveLogSize != 0 || settings.HiveStandaloneMode != 0);
}

bool HiveDbManager::Initialize() {
  if (!IsEnabled() || IsOpened() || GetBaseFolder().empty()) return false;
  if (IsSecondVersionSelected()) secondVersion_ = true;
  if (secondVersion_) ResetIfRequired();
  if (!api_.Bind(BaseFolderPath(secondVersion_ ? kSecondVersionDll : kFirstVersionDll))) {
    return false;
  }
  if (!OpenDatabase()) return false;
  SendVersionSettings();
  state_ = State::Opened;

  const uint32_t standaloneMode = GetSettings().HiveStandaloneMode;
  if (secondVersion_ && standaloneMode != 0 &&
      SendSetting({VQSM_HIVE_SETTING_STANDALONE, {standaloneMode}})) {
    state_ = State::Ready;
  }
  return true;
}

void HiveDbManager::ResetIfRequired() {
  HKEY root = GetRegistryRoot();
  const wchar_t* hostKey = GetHostKeyPathW();
  if (ReadRegistryDword(root, hostKey, L"HiveResetRequired").value_or(0) == 0) return;
  if (!ClearHiveResetRequired(root, hostKey)) SetHiveResetRequired(root, hostKey, 0);
  wasReset_ = true;
  DeleteFileWithRetry(BaseFolderPath(kDatabaseFile).c_str());
}

void HiveDbManager::RequestReset() {
  SetHiveResetRequired(GetRegistryRoot(), GetHostKeyPathW(), 1);
}

bool HiveDbManager::OpenDatabase() {
  if (secondVersion_) {
    SendSetting({VQSM_HIVE_SETTING_HOST_KEY,
                 {AsArgument(GetRegistryRoot()), AsArgument(GetHostKeyPathW())}});
  }
  std::wstring folder = GetBaseFolder();
  AppendBackslash(folder);
  const HiveInitBlock block = {.folder = folder.c_str()};
  // A database file that crashes the DLL would do so at every start.
  RunObserved([&] { database_ = api_.HIVE_Init(nullptr, &block); }, [] { RequestReset(); });
  return database_ != nullptr;
}

void HiveDbManager::SendVersionSettings() const {
  const EngineHostSettings& settings = GetSettings();
  if (secondVersion_) {
    SendSetting({VQSM_HIVE_SETTING_ASSERTS, {settings.Hive2AssertsValueSetting}});
  } else {
    SendSetting({VQSM_HIVE_SETTING_VACUUM, {settings.HiveAutoVacuum, settings.HiveDebugVacuum}});
  }
}

bool HiveDbManager::SendSetting(HiveRuntimeSetting setting) const {
  return api_.HIVE_SetRuntimeSetting(database_, &setting, 0) == VQSM_HIVE_OK;
}

void HiveDbManager::SetSharedLogArea(void* area, uint32_t size, HANDLE semaphore) {
  if (state_ != State::Opened) return;
  SendSetting({VQSM_HIVE_SETTING_LOG_AREA, {AsArgument(area), size, AsArgument(semaphore)}});
  state_ = State::Ready;
}

void HiveDbManager::Shutdown() {
  if (state_.exchange(State::Closed) == State::Closed) return;
  api_.HIVE_Shutdown(database_);
  database_ = nullptr;
}

}  // namespace vqsm
