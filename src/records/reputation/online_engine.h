/// The engine without a DLL: it turns a malicious reputation answer in an object's file record into
/// a detection. Any number of threads may scan with it at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "engines/plugin_dll_wrap.h"

namespace vqsm {

class OnlineEngine final : public CPluginDllWrap {
 public:
  OnlineEngine() = default;

  bool LoadDll(const PluginDescription& description) override;
  bool IsDllLoaded() const override { return loaded_; }
  bool InitializeEngine() override;
  bool UninitializeEngine(bool reload) override;

  /// `Skipped` when the record holds no valid answer.
  ScanResult ScanObject(EngineCallbackContext& context, const ObjectScanHeader& object,
                        uint32_t flags, uint32_t parent, CPluginFileNameHandle* handle) override;

 private:
  std::atomic<bool> loaded_ = false;
};

}  // namespace vqsm
