/// The only way into an engine's DLL: loads it, binds its exports, counts the threads that are
/// inside it and runs its calls under the fault guard. Any thread may call an engine, while it
/// holds an `EngineUseGuard` and, for an optional export, has asked `IsFunctionSupported`.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engines/plugin_description.h"
#include "host/util/critical_section.h"
#include "host/util/handles.h"
#include "host/util/libraries.h"
#include "host/util/scope_exit.h"
#include "vqsm/engine.h"

namespace vqsm {

/// The exports that `IsFunctionSupported` knows.
enum class EngineFunction : uint32_t {
  ValidateDatabases = 0,
  SetProgramDirectory = 1,
  SetProgramDirectoryW = 2,
  MakeCustomUpstream = 3,
  CleanCustomUpstreamData = 4,
  CheckFileInWhiteList = 5,
  IsSignatureVerificationSupported = 6,
  QueryRevocationSerial = 7,
  QueryRevokedList = 8,
  ReportScanningStatus = 9,
  ScanFile = 10,
  ScanFileEx = 11,
  SlidingBufferHandler = 12,
  ScanMemory = 13,
  CustomSettings = 14,
  ScanBootBlock = 15,
  // Of the system-scan engine.
  SeScanSystem = 16,
  SeScanFile = 17,
  SeCleanSystem = 18,
  SeInitialize = 19,
  SeRestoreObject = 20,
  SeFreeBuffer = 21,
  KmtInitialize = 22,
  KmtTranslate = 23,
  KmtConsistencyScanRequest = 24,
  KmtIsSystemWideInfection = 25,
  KmtExecuteDynamicMethod = 26,
  // Of the rootkit engine.
  NgStartScan = 27,
  NgGetObjectData = 28,
  NgSetObjectData = 29,
  /// An export that nobody asks about.
  None = 30,
};

struct EngineExport {
  ExportTableEntry entry;
  EngineFunction id = EngineFunction::None;
};

/// An extension derives from it, adds its function pointers and lists them in `ExtensionExports`.
class IZnaApiDllWrap : Pinned {
 public:
  virtual ~IZnaApiDllWrap() = default;

  /// False when the DLL is not loaded; otherwise it stays loaded until `ReleaseUse`.
  virtual bool TryAddUse() = 0;
  virtual void ReleaseUse() = 0;
  /// Leaves the process's current directory at the plug-in folder.
  virtual bool Load(const PluginDescription& description) = 0;
  virtual bool Reload() = 0;
  virtual bool IsLoaded() const = 0;
  virtual bool Initialize() = 0;
  virtual bool Uninitialize() = 0;
  /// Waits about ten seconds for the engine's users; an engine still in use then stays loaded.
  virtual bool Unload() = 0;

  bool IsFunctionSupported(EngineFunction id);

  // A fault inside these ends the process.
  uint32_t CustomSettings(const char* text);
  uint32_t ScanBootBlock(uint32_t drive, uint32_t target, uint32_t sectorSize, bool disinfect,
                         uint32_t contextId);
  uint32_t ScanMemory(uint32_t value, uint32_t contextId);
  uint32_t ReportScanningStatus();
  uint32_t ScanFileEx(const ZnaScanFileExRequest& request);
  uint32_t ScanFile(const char* name, uint32_t parent, uint32_t flags, uint32_t contextId);
  uint32_t SlidingBufferHandler(const SlidingBufferRequest& request, SlidingBufferReply& reply);
  uint32_t MakeCustomUpstream(uint32_t a, uint32_t b);
  uint32_t CleanCustomUpstreamData(uint32_t a);
  uint32_t ReloadDatabases();
  uint32_t SetAutoReload(bool on);
  uint32_t ValidateDatabases(uint32_t value, uint32_t contextId);

  // These run without the fault guard.
  uint32_t GetModuleInformation(uint32_t version, ZnaModuleInformation& information,
                                const ZnaHostServices& services, ZnaHostCallback callback);
  uint32_t IsSignatureVerificationSupported();
  /// 0 when the engine has none.
  uint32_t QueryRevocationSerial();
  uint32_t CheckFileInWhiteList(const char* name, uint32_t parent, uint32_t flags,
                                ZnaWhiteListResult& result);
  uint32_t QueryRevokedList(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e);

 protected:
  /// Bound after the common exports, and cleared with them.
  virtual std::vector<EngineExport> ExtensionExports() { return {}; }

  /// Leaves no pointer behind when a required export is missing.
  bool BindExports(HMODULE module);
  void ClearExports();
  bool CallInitialize();
  /// An engine that never started is not called.
  bool CallUninitialize();
  /// False when the engine has neither export for it.
  bool SetProgramDirectory(const std::wstring& folder);
  /// False when users remain after the wait.
  bool WaitForUsers() const;

  std::atomic<int32_t> useCount_ = 0;

 private:
  std::vector<EngineExport> AllExports();

  ZNA_GetModuleInformation_t* getModuleInformation_ = nullptr;
  ZNA_Initialize_t* initialize_ = nullptr;
  ZNA_Uninitialize_t* uninitialize_ = nullptr;
  ZNA_ScanFile_t* scanFile_ = nullptr;
  ZNA_ScanBootBlock_t* scanBootBlock_ = nullptr;
  ZNA_ScanMemory_t* scanMemory_ = nullptr;
  ZNA_ValidateDatabases_t* validateDatabases_ = nullptr;
  ZNA_ReportScanningStatus_t* reportScanningStatus_ = nullptr;
  ZNA_ReloadDatabases_t* reloadDatabases_ = nullptr;
  ZNA_AutoReloadOff_t* autoReloadOff_ = nullptr;
  ZNA_AutoReloadOn_t* autoReloadOn_ = nullptr;
  ZNA_CustomSettings_t* customSettings_ = nullptr;
  ZNA_SetProgramDirectory_t* setProgramDirectory_ = nullptr;
  ZNA_SetProgramDirectoryW_t* setProgramDirectoryW_ = nullptr;
  ZNA_ScanFileEx_t* scanFileEx_ = nullptr;
  VQE_CheckFileInWhiteList_t* checkFileInWhiteList_ = nullptr;
  VQE_QueryRevokedList_t* queryRevokedList_ = nullptr;
  VQE_QueryRevocationSerial_t* queryRevocationSerial_ = nullptr;
  VQE_IsSignatureVerificationSupported_t* isSignatureVerificationSupported_ = nullptr;
  VQE_SlidingBufferHandler_t* slidingBufferHandler_ = nullptr;
  VQE_MakeCustomUpstream_t* makeCustomUpstream_ = nullptr;
  VQE_CleanCustomUpstreamData_t* cleanCustomUpstreamData_ = nullptr;

  uint32_t boundFunctions_ = 0;  ///< One bit for each `EngineFunction`.
  std::atomic<bool> initialized_ = false;
};

/// Holds a use of an engine until the scope ends. False when there is no proxy or no loaded DLL.
class EngineUseGuard : Pinned {
 public:
  explicit EngineUseGuard(IZnaApiDllWrap* proxy)
      : proxy_(proxy && proxy->TryAddUse() ? proxy : nullptr) {}
  ~EngineUseGuard() {
    if (proxy_) proxy_->ReleaseUse();
  }

  explicit operator bool() const { return proxy_ != nullptr; }
  /// True when the use is held and the engine has that export.
  bool Offers(EngineFunction id) const { return proxy_ && proxy_->IsFunctionSupported(id); }

 private:
  IZnaApiDllWrap* proxy_;
};

/// The handling of the DLL, for `IZnaApiDllWrap` or one of its extensions.
template <typename Interface>
class ZnaApiDllWrapProxyImpl final : public Interface {
 public:
  /// Only `Unload` frees the DLL: a thread may still be inside one that it left loaded.
  ~ZnaApiDllWrapProxyImpl() override { module_.Release(); }

  bool TryAddUse() override {
    if (!usable_) return false;
    ++this->useCount_;
    // `Unload` may have begun in between, and seen no user.
    if (usable_) return true;
    ReleaseUse();
    return false;
  }

  void ReleaseUse() override { --this->useCount_; }

  bool Load(const PluginDescription& description) override {
    const std::lock_guard lock(lock_);
    if (module_) return true;
    SetCurrentDirectoryW(description.folder.c_str());
    ModuleHolder module = BindLibrary(description.dllPath, {});
    if (!module || !this->BindExports(module.Get())) return false;
    module_ = std::move(module);
    description_ = description;
    usable_ = true;
    this->SetProgramDirectory(description_.folder);
    return true;
  }

  bool Reload() override {
    const std::lock_guard lock(lock_);
    return Load(description_);
  }

  bool IsLoaded() const override {
    const std::lock_guard lock(lock_);
    return static_cast<bool>(module_);
  }

  bool Initialize() override {
    const std::lock_guard lock(lock_);
    return usable_ && this->CallInitialize();
  }

  bool Uninitialize() override {
    const std::lock_guard lock(lock_);
    return usable_ && this->CallUninitialize();
  }

  bool Unload() override {
    const std::lock_guard lock(lock_);
    usable_ = false;
    if (!module_) return false;
    if (!this->WaitForUsers()) {
      usable_ = true;
      return false;
    }
    this->CallUninitialize();
    this->ClearExports();
    module_.Reset();
    return true;
  }

 private:
  mutable CriticalSection lock_;
  ModuleHolder module_;
  PluginDescription description_;
  std::atomic<bool> usable_ = false;
};

/// The proxy of an engine without extensions.
std::unique_ptr<IZnaApiDllWrap> CreateZnaApiDllWrapProxy();

}  // namespace vqsm
