/// A system-scan engine of the first generation: it scans the system or one file, removes what it
/// found and restores it. Any number of threads may call it at once, each for a task of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>

#include "engines/plugin_dll_wrap.h"
#include "engines/system_scan_client.h"
#include "engines/zuve_proxy.h"
#include "host/crash/fault_guard.h"

namespace vqsm {

/// An operation fails when the engine is not loaded or lacks the export for it.
class ZUVEPlugin : public CPluginDllWrap {
 public:
  ZUVEPlugin(std::unique_ptr<IZuveZnaApiDllWrap> proxy, SingleEntryFactory createSingleEntryTask);

  /// False for an engine that is to work as the process rather than as the task's user.
  virtual bool KeepsImpersonation() const { return false; }
  virtual EngineGeneration GetEngineGeneration() const { return EngineGeneration::First; }
  virtual bool UsesExtendedScanParams() const { return false; }

  bool RunSystemScan(ISystemScanRun& run);
  bool ScanObjectFile(ISystemScanClient& client, bool extended);
  /// Removes an item and hands its quarantine data to the client. An engine that allocates the data
  /// itself tells their sizes only now, and they go into `item`.
  bool CleanItem(ZnaseItem& item, ISystemScanClient& client);
  /// True when the engine has put back what `data` holds.
  bool RestoreObject(IPWH_TaskWrap& task, std::span<std::byte> data);

 protected:
  bool HasOwnScan() const override { return true; }
  ScanResult ScanObjectOwn(uint32_t flags, const char* name, CPluginFileNameHandle* handle,
                           uint32_t parent, EngineCallbackContext& context) override;
  bool InitializeExtension() override;

  ScanResult RunSingleEntryTask(EngineCallbackContext& context, const CPluginFileNameHandle* handle,
                                SingleEntryMode mode);
  IZuveZnaApiDllWrap& Extension() const { return *static_cast<IZuveZnaApiDllWrap*>(Proxy()); }

  /// Calls one of the extension's exports. A fault inside it ends the process.
  template <typename Result, typename... Params>
  static Result Call(Result (*entry)(Params...), std::type_identity_t<Params>... arguments) {
    if constexpr (std::is_void_v<Result>) {
      RunGuarded([&] { entry(arguments...); });
    } else {
      return CallGuarded([&] { return entry(arguments...); });
    }
  }

 private:
  ZnaseContext MakeContext(ISystemScanClient& client, bool scanning);
  bool ScanSystem(ISystemScanClient& client);
  bool CleanIntoEngineBuffers(ZnaseItem& item, ZnaseCleanParams& params, ISystemScanClient& client);
  bool CleanIntoLentBuffers(const ZnaseItem& item, ZnaseCleanParams& params,
                            ISystemScanClient& client);

  const SingleEntryFactory createSingleEntryTask_;
};

}  // namespace vqsm
