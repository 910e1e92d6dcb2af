// From the host's engine records to the engine list, and back to none.

#include "engines/kmt_plugin.h"
#include "engines/plugin_policy_table.h"
#include "engines/tolvex_engine.h"
#include "host/settings/environment.h"
#include "records/client/tiva_client.h"
#include "records/hive/hive_db_manager.h"
#include "records/reputation/online_engine.h"
#include "scanner/model/scan_totals.h"
#include "scanner/scanner_manager.h"

namespace vqsm {
namespace {

/// The first system-scan engine that understands the catalogue engine's JSON.
constexpr KmtEngineVersion kFirstVersionWithJson{.major = 5, .minor = 3, .build = 19160};

uint32_t Pack(const KmtEngineVersion& version) {
  constexpr int kMajorShift = 24;
  constexpr int kMinorShift = 16;
  return (version.major << kMajorShift) | (version.minor << kMinorShift) | version.build;
}

std::unique_ptr<CPluginDllWrap> CreateDefaultPlugin() {
  return std::make_unique<CPluginDllWrap>(CreateZnaApiDllWrapProxy());
}

}  // namespace

bool CScannerManager::LoadEngines(std::span<const EngineLoadRecord> records) {
  if (!records.empty() && !SetBaseFolder(TextOrEmpty(records.front().folder))) return false;
  GetHiveDbManager().Initialize();
  if (IsReputationClientEnabled()) GetTivaClient().Load();
  if (!reputationChecker_.Reset() || !pluginsTable_) return false;

  pluginsTable_->Append(records);
  LoadPlugins();
  for (const EngineLoadRecord& record : records) {
    CPluginDllWrap* engine = FindPlugin(record.engineId);
    if (engine && engine->IsInitialized()) engine->ApplyCustomSettings(record.customSettings, {});
  }
  return handledEngines_ == records.size();
}

void CScannerManager::LoadPlugins() {
  CPluginDllWrap* catalogEngine = nullptr;
  for (PluginPolicyEntry& entry : pluginsTable_->Entries()) {
    if (!entry.IsPending()) continue;
    CPluginDllWrap* engine = LoadPlugin(entry);
    ++handledEngines_;
    if (entry.engineId == VQSM_ENGINE_ID_CATALOG) catalogEngine = engine;
    if (entry.engineId == VQSM_ENGINE_ID_SYSTEM && engine) {
      systemScanPlugin_ = static_cast<KmtPlugin*>(engine);
    }
  }
  g_scanTotals.engineLoadTick = std::max<uint32_t>(GetTickCount(), 1);
  if (systemScanPlugin_ && catalogEngine) ConnectCatalogEngine(*catalogEngine);
}

CPluginDllWrap* CScannerManager::LoadPlugin(PluginPolicyEntry& entry) {
  std::unique_ptr<CPluginDllWrap> plugin = CreatePluginWrapper(entry.engineId, entry.kind);
  plugin->AttachManager(*this);
  if (!plugin->LoadDll(entry)) return nullptr;
  plugin->ApplyCustomSettings(entry.customSettings.c_str(), {.remember = true});
  if (!plugin->InitializeAtLoad()) return &ListPlugin(std::move(plugin));
  if (!plugin->InitializeEngine()) {
    plugin->UnloadDll();
    entry.failed = true;
    return nullptr;
  }

  CPluginDllWrap& engine = ListPlugin(std::move(plugin));
  if (engine.HasWhiteListCheck() || engine.HasSlidingBufferHandler()) {
    reputationChecker_.RegisterEngine(&engine);
  }
  entry.loaded = true;
  // An engine may learn only by its initialisation that it is not needed yet.
  if (!engine.InitializeAtLoad()) {
    engine.UninitializeEngine(/*reload=*/false);
    engine.UnloadDll();
  }
  return &engine;
}

std::unique_ptr<CPluginDllWrap> CScannerManager::CreatePluginWrapper(EngineId id, PluginKind kind) {
  if (id == VQSM_ENGINE_ID_SYSTEM) return CreateSystemScanPlugin();
  if (kind == PluginKind::Rootkit) return CreateRootkitPlugin();
  if (id == VQSM_ENGINE_ID_ONLINE) return std::make_unique<OnlineEngine>();
  if (id == VQSM_ENGINE_ID_TOLVEX) {
    return std::make_unique<TolvexEngine>(CreateZnaApiDllWrapProxy(), GetHiveDbManager());
  }
  return CreateDefaultPlugin();
}

CPluginDllWrap& CScannerManager::ListPlugin(std::unique_ptr<CPluginDllWrap> plugin) {
  const std::lock_guard lock(engineListLock_);
  plugin->MarkListed();
  return *engines_.Append(std::move(plugin));
}

void CScannerManager::ConnectCatalogEngine(CPluginDllWrap& catalogEngine) {
  catalogEngine.ApplyCustomSettings("ENGINE_HOST=1", {.remember = true});
  const std::optional<KmtEngineVersion> version = systemScanPlugin_->GetEngineVersion();
  if (version && Pack(*version) >= Pack(kFirstVersionWithJson)) {
    catalogEngine.ApplyCustomSettings("USE_JSON=1", {.remember = true});
  }
}

void CScannerManager::UnloadEngines() {
  reputationChecker_.Reset();  // It points at engines.
  for (CPluginDllWrap* engine = NextEngine(nullptr); engine; engine = NextEngine(engine)) {
    engine->UnloadDll();
  }
}

CPluginDllWrap* CScannerManager::FindPlugin(EngineId id) {
  const std::lock_guard lock(engineListLock_);
  return engines_.Find([id](const CPluginDllWrap& engine) { return engine.GetEngineId() == id; });
}

std::optional<PluginKind> CScannerManager::GetPluginKind(EngineId id) {
  const CPluginDllWrap* engine = FindPlugin(id);
  return engine ? std::optional(engine->GetKind()) : std::nullopt;
}

CPluginDllWrap* CScannerManager::NextEngine(const CPluginDllWrap* previous) {
  const std::lock_guard lock(engineListLock_);
  return previous ? OwningList<CPluginDllWrap>::Next(*previous) : engines_.Head();
}

KmtPlugin* CScannerManager::SystemScanPlugin() const {
  return systemScanPlugin_ && systemScanPlugin_->IsInitialized() ? systemScanPlugin_ : nullptr;
}

}  // namespace vqsm
