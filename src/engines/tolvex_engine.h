/// The wrapper of the engine that takes its scan options, and the object's SHA-1, as a JSON
/// document. Any number of threads may scan with it at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "engines/plugin_dll_wrap.h"

namespace vqsm {

class IHiveDbManager;

class TolvexEngine final : public CPluginDllWrap {
 public:
  TolvexEngine(std::unique_ptr<IZnaApiDllWrap> proxy, IHiveDbManager& records)
      : CPluginDllWrap(std::move(proxy)), records_(records) {}

  /// A reload leaves the engine as it is.
  bool UninitializeEngine(bool reload) override;

  bool IsBlocked() const override { return blocked_; }
  void OnEngineStatus(uint32_t code) override;
  void OnPeerEngineMessage(uint32_t value, const char* text, uint32_t contextId) override;
  void Unblock() { blocked_ = false; }

 protected:
  bool HasOwnScan() const override { return true; }
  ScanResult ScanObjectOwn(uint32_t flags, const char* name, CPluginFileNameHandle* handle,
                           uint32_t parent, EngineCallbackContext& context) override;

 private:
  IHiveDbManager& records_;
  std::atomic<bool> blocked_ = false;
};

}  // namespace vqsm
