/// One engine as the scanner manager sees it. Loading, initialising and unloading take turns; any
/// number of threads may call the rest at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_proxy.h"
#include "engines/plugin_description.h"
#include "host/util/critical_section.h"
#include "host/util/safe_list.h"
#include "scanner/model/engine_ids.h"
#include "scanner/model/scan_result.h"
#include "vqsm/engine.h"

namespace vqsm {

class CPluginFileNameHandle;
class IEngineHost;
struct DatabaseEntryWriter;
struct EngineCallbackContext;
struct ObjectScanHeader;

/// How `ApplyCustomSettings` treats a text.
struct SettingsDelivery {
  bool remember = false;  ///< It is sent again at each initialisation, in place of an earlier one.
  bool force = false;     ///< It is sent even to an engine that is not initialised.
};

class CPluginDllWrap : public CSafeListItem {
 public:
  /// Without a proxy every operation answers as for a DLL that is not loaded.
  explicit CPluginDllWrap(std::unique_ptr<IZnaApiDllWrap> proxy = nullptr);
  CPluginDllWrap(const CPluginDllWrap&) = delete;

  EngineId GetEngineId() const { return description_.engineId; }
  PluginKind GetKind() const { return description_.kind; }
  const std::string& GetName() const { return description_.name; }
  const ZnaModuleInformation& GetModuleInformation() const { return moduleInformation_; }
  bool IsInitialized() const { return initialized_; }
  /// The loader has put it into the engine list; only then do scans use it.
  bool IsListed() const { return listed_; }
  void MarkListed() { listed_ = true; }

  bool SortsAfter(const CSafeListItem& other) const override;
  virtual uint32_t GetSortKey() const;

  virtual void AttachManager(IEngineHost& manager);
  virtual bool LoadDll(const PluginDescription& description);
  virtual bool ReloadDll();
  virtual bool UnloadDll();
  virtual bool IsDllLoaded() const;
  virtual bool InitializeEngine();
  /// With `reload` the DLL is also unloaded and loaded again.
  virtual bool UninitializeEngine(bool reload);
  /// False for an engine that is initialised only when it is needed.
  virtual bool InitializeAtLoad() const { return true; }
  virtual void ApplyCustomSettings(const char* text, SettingsDelivery delivery);

  /// False for an engine that the passes are to leave out.
  virtual bool IsScanAvailable() const { return true; }
  virtual bool IsHostedRootkitKind() const { return false; }
  /// The engine has reported that it may not work at present.
  virtual bool IsBlocked() const { return false; }
  virtual void OnEngineStatus(uint32_t /*code*/) {}
  virtual void OnPeerEngineMessage(uint32_t /*value*/, const char* /*text*/,
                                   uint32_t /*contextId*/) {}

  /// `flags`: `VQSM_ENGINE_SCAN_*`. Detections reach the context's task through the callback.
  virtual ScanResult ScanObject(EngineCallbackContext& context, const ObjectScanHeader& object,
                                uint32_t flags, uint32_t parent, CPluginFileNameHandle* handle);
  /// A scan whose findings nobody hears of.
  virtual void ScanFileByName(const char* name);
  /// `drive` and `targetKind` are those of the task's target. Gives the engine's answer.
  virtual uint32_t ScanBootSector(EngineCallbackContext& context, uint32_t drive,
                                  TargetKind targetKind);
  /// Gives the engine's answer, or 0 when the memory-scan client does not start.
  virtual uint32_t ScanMemory(uint32_t value, uint32_t contextId);

  /// The engine manages its own databases.
  virtual bool SkipsDatabaseCalls() const { return skipsDatabaseCalls_; }
  /// Lists the engine's databases in `block`, laid out as `DatabaseEntryWriter` describes.
  virtual void ValidateDatabases(uint32_t value, std::span<std::byte> block);
  virtual void AppendDatabaseEntry(uint32_t a, uint32_t b, const char* name,
                                   DatabaseEntryWriter& entries);
  virtual void ReloadDatabases();
  virtual void SetAutoReload(bool on);

  bool HasWhiteListCheck() const;
  bool HasSignatureVerification() const;
  bool HasSlidingBufferHandler() const;
  bool IsSignatureVerificationSupported();
  /// True when the engine vouches for the context's object. `checkFlags`:
  /// `VQSM_WHITE_LIST_SIGNATURE_*`. `digest` becomes the engine's 32 bytes, or 32 zeros.
  bool CheckScanObjectInWhiteList(EngineCallbackContext& context, uint32_t parent, bool archives,
                                  uint32_t checkFlags, std::vector<uint8_t>& digest);
  /// Asks for both kinds of signature check.
  bool CheckFileInWhiteList(const char* name, uint32_t parent, bool archives);
  /// False when the engine is not loaded or its call failed.
  bool SlidingBufferHandler(const SlidingBufferRequest& request, SlidingBufferReply& reply);

 protected:
  /// True for a wrapper that scans through `ScanObjectOwn`.
  virtual bool HasOwnScan() const { return false; }
  /// Runs while a use of the engine is held and the context is registered.
  virtual ScanResult ScanObjectOwn(uint32_t flags, const char* name, CPluginFileNameHandle* handle,
                                   uint32_t parent, EngineCallbackContext& context);
  /// The last step of an initialisation, which false undoes.
  virtual bool InitializeExtension() { return true; }
  virtual bool UsesModuleInformation() const { return true; }

  IZnaApiDllWrap* Proxy() const { return proxy_.get(); }
  /// Holds the engine until the result goes out of scope.
  EngineUseGuard UseEngine() const { return EngineUseGuard(proxy_.get()); }
  /// `ZNA_ScanFileEx`, which the engine must offer. An empty `extraSettings` is passed as null.
  bool CallScanFileEx(const char* name, uint32_t flags, uint32_t parent,
                      const std::string& extraSettings, uint32_t contextId);

  IEngineHost* manager_ = nullptr;
  PluginDescription description_;
  ZnaModuleInformation moduleInformation_{};
  std::atomic<bool> initialized_ = false;

 private:
  /// Which interface version the engine answered to.
  enum class Interface { None, Current, Old };

  bool AskModuleInformation(uint32_t version, ZnaModuleInformation& information);
  Interface QueryModuleInformation();
  bool StartEngine();
  void SendBuiltInSettings();
  void SendSettings(const char* text);
  ScanResult CallEngine(EngineCallbackContext& context, uint32_t flags, uint32_t parent,
                        CPluginFileNameHandle* handle);
  std::string ExtraSettings(const EngineCallbackContext& context);

  const std::unique_ptr<IZnaApiDllWrap> proxy_;
  CriticalSection lock_;
  std::string rememberedSettings_;
  std::atomic<bool> listed_ = false;
  std::atomic<bool> skipsDatabaseCalls_ = false;
  std::atomic<bool> usesOptionString_ = false;
};

/// 0 for no engine.
inline EngineId EngineIdOf(const CPluginDllWrap* engine) {
  return engine ? engine->GetEngineId() : 0;
}

}  // namespace vqsm
