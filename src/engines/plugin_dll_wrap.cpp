// The wrapper's life cycle, settings and database calls. Its scans are in plugin_scans.cpp.
#include "engines/plugin_dll_wrap.h"

#include <cstring>
#include <utility>

#include "engines/database_entries.h"
#include "engines/engine_callback.h"
#include "engines/engine_host.h"
#include "engines/host_services.h"
#include "host/settings/settings.h"
#include "host/util/os_info.h"
#include "host/util/text.h"

namespace vqsm {

// The proxy is const for the wrapper's whole life, so a wrapper built without one stays unusable
// and the methods below test for that.
CPluginDllWrap::CPluginDllWrap(std::unique_ptr<IZnaApiDllWrap> proxy) : proxy_(std::move(proxy)) {}

// The other item must also be a wrapper, as the cast is unchecked. Equal keys sort after neither:
// a heuristic engine (1) sorts after a file engine (0), while two file engines tie.
bool CPluginDllWrap::SortsAfter(const CSafeListItem& other) const {
  return GetSortKey() > static_cast<const CPluginDllWrap&>(other).GetSortKey();
}

uint32_t CPluginDllWrap::GetSortKey() const { return GetKind() == PluginKind::Heuristic ? 1 : 0; }

// Must come before scans and ValidateDatabases, which dereference manager_ to register their
// context.
void CPluginDllWrap::AttachManager(IEngineHost& manager) {
  manager_ = &manager;
  initialized_ = false;
}

// The description is kept only once the proxy has loaded it, so after a failure ReloadDll still
// has the previous one. A DLL that is already loaded gives true and the new description is
// ignored. InitializeEngine gets here with lock_ held, so the lock has to be re-entrant.
bool CPluginDllWrap::LoadDll(const PluginDescription& description) {
  const std::lock_guard lock(lock_);
  if (!proxy_) return false;
  if (proxy_->IsLoaded()) return true;
  if (!proxy_->Load(description)) return false;
  description_ = description;
  return true;
}

bool CPluginDllWrap::ReloadDll() { return LoadDll(description_); }

bool CPluginDllWrap::UnloadDll() {
  // If the proxy can't unload, initialized_ keeps its value, because the engine is still there.
  const std::lock_guard lock(lock_);
  if (!proxy_) return true;
  if (!proxy_->Unload()) return false;
  initialized_ = false;
  return true;
}

bool CPluginDllWrap::IsDllLoaded() const { return proxy_ && proxy_->IsLoaded(); }

bool CPluginDllWrap::InitializeEngine() {
  const std::lock_guard lock(lock_);
  if (!proxy_) return false;
  if (initialized_) return true;
  if (!IsDllLoaded() && !ReloadDll()) return false;

  // Asked before the engine starts, as the settings of later scans depend on it: ExtraSettings
  // appends the option string only when this is true.
  usesOptionString_ = GetEngineId() == VQSM_ENGINE_ID_CELESTOR &&
                      proxy_->IsFunctionSupported(EngineFunction::ScanFileEx);
  // The current directory belongs to the whole process. It is set before StartEngine, so that
  // relative names used while the engine starts resolve in its own folder.
  SetCurrentDirectoryW(description_.folder.c_str());
  // StartEngine sets this only for an engine that gives module information, so a value from an
  // earlier initialisation has to be cleared first.
  skipsDatabaseCalls_ = false;
  if (!StartEngine()) return false;
  // Must precede the settings: ApplyCustomSettings, called below without force, sends nothing
  // while this is false.
  initialized_ = true;

  SendBuiltInSettings();
  // The default delivery doesn't remember, so the stored text is sent but not assigned to itself.
  ApplyCustomSettings(rememberedSettings_.c_str(), {});
  if (GetEngineId() == VQSM_ENGINE_ID_SANDBOX || GetKind() == PluginKind::AlternateFile ||
      GetKind() == PluginKind::System) {
    TrimWorkingSet();
  }
  return true;
}

// Asks for module information, initialises, then runs the subclass's last step. A false result
// leaves initialized_ false, so InitializeEngine can be tried again.
bool CPluginDllWrap::StartEngine() {
  moduleInformation_ = {.size = sizeof(moduleInformation_)};
  Interface spoken = Interface::None;
  if (UsesModuleInformation()) {
    spoken = QueryModuleInformation();
    if (spoken == Interface::None) return false;
    skipsDatabaseCalls_ = (moduleInformation_.flags & VQSM_MODULE_OWN_DATABASES) != 0;
  }
  if (!proxy_->Initialize()) return false;

  // Some engines know their version only once their databases are open.
  if (spoken == Interface::Current && GetKind() != PluginKind::System &&
      moduleInformation_.version.major == 0 && moduleInformation_.databaseYear == 0) {
    // The answer is not checked: an engine that still gives no version remains usable.
    AskModuleInformation(VQSM_ENGINE_INTERFACE_VERSION, moduleInformation_);
  }
  if (InitializeExtension()) return true;
  // The engine itself did start, so it is shut down again before the failure is reported.
  proxy_->Uninitialize();
  return false;
}

CPluginDllWrap::Interface CPluginDllWrap::QueryModuleInformation() {
  if (AskModuleInformation(VQSM_ENGINE_INTERFACE_VERSION, moduleInformation_)) {
    return Interface::Current;
  }
  ZnaModuleInformation old{.size = VQSM_MODULE_INFORMATION_SIZE_OLD};
  if (!AskModuleInformation(VQSM_ENGINE_INTERFACE_VERSION_OLD, old)) return Interface::None;
  // Relies on the old layout being the beginning of the current one. Members past the old size are
  // not touched by the copy.
  std::memcpy(&moduleInformation_, &old, VQSM_MODULE_INFORMATION_SIZE_OLD);
  return Interface::Old;
}

// The same call hands the engine the host's services and callback, so it is more than a query.
bool CPluginDllWrap::AskModuleInformation(uint32_t version, ZnaModuleInformation& information) {
  return proxy_->GetModuleInformation(version, information, FillZnaHostServices(),
                                      &EngineHostCallback) != 0;
}

// An engine that isn't initialised gives true at once, even with reload. After a reload the DLL is
// loaded but not initialised, and the result is that of the loading, not of the engine's shutdown.
bool CPluginDllWrap::UninitializeEngine(bool reload) {
  const std::lock_guard lock(lock_);
  if (!initialized_) return true;
  if (!proxy_ || !IsDllLoaded()) return false;
  // Cleared before the engine shuts down, so that ApplyCustomSettings stops sending to it unless
  // forced.
  initialized_ = false;
  const bool uninitialized = proxy_->Uninitialize();
  if (!reload) return uninitialized;
  UnloadDll();
  return ReloadDll();
}

void CPluginDllWrap::SendBuiltInSettings() {
  const EngineHostSettings& settings = GetSettings();
  if (GetEngineId() == VQSM_ENGINE_ID_CELESTOR && settings.DisableCelestorLowPrioLoading == 0) {
    SendSettings("LowPrioUpdate=1");
  }
  if (GetEngineId() == VQSM_ENGINE_ID_CATALOG && !settings.ProfileDataFolder.empty() &&
      HasSlidingBufferHandler()) {
    SendSettings(("/ENABLE_CATALOG=" + WideToAnsi(settings.ProfileDataFolder)).c_str());
  }
}

void CPluginDllWrap::SendSettings(const char* text) {
  const EngineUseGuard use = UseEngine();
  if (use.Offers(EngineFunction::CustomSettings)) proxy_->CustomSettings(text);
}

// Null or empty text does nothing, so it can't erase a remembered one. With remember alone and an
// engine not yet initialised, the text is only stored, and InitializeEngine sends it later.
void CPluginDllWrap::ApplyCustomSettings(const char* text, SettingsDelivery delivery) {
  if (!text || *text == '\0') return;
  if (initialized_ || delivery.force) SendSettings(text);
  if (!delivery.remember) return;
  const std::lock_guard lock(lock_);
  rememberedSettings_ = text;
}

// Finish runs on every path. An engine with its own databases gives a list without entries, and
// one that doesn't offer the call gives the status NotAvailable.
void CPluginDllWrap::ValidateDatabases(uint32_t value, std::span<std::byte> block) {
  DatabaseEntryWriter entries{block};
  if (!SkipsDatabaseCalls()) {
    const EngineUseGuard use = UseEngine();
    if (use.Offers(EngineFunction::ValidateDatabases)) {
      EngineCallbackContext context{.databaseEntries = &entries, .plugin = this};
      // Declared after the engine use, so the context is unregistered before the engine is
      // released.
      const RegisteredContext registered(*manager_, context);
      proxy_->ValidateDatabases(value, registered.Id());
    } else {
      entries.header.status = DatabaseStatus::NotAvailable;
    }
  }
  entries.Finish();
}

void CPluginDllWrap::AppendDatabaseEntry(uint32_t a, uint32_t b, const char* name,
                                         DatabaseEntryWriter& entries) {
  entries.Append(a, b, name);
}

void CPluginDllWrap::ReloadDatabases() {
  const EngineUseGuard use = UseEngine();
  if (use && !SkipsDatabaseCalls()) proxy_->ReloadDatabases();
}

void CPluginDllWrap::SetAutoReload(bool on) {
  const EngineUseGuard use = UseEngine();
  if (use && !SkipsDatabaseCalls()) proxy_->SetAutoReload(on);
}

}  // namespace vqsm
