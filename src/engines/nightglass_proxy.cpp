/*
 * Passes calls to the rootkit engine on to its exported functions, each through `CallGuarded`. The
 * function pointers start as null and are offered to the base by `ExtensionExports`, so the engine
 * must be loaded before a call is made.
 */
#include "engines/nightglass_proxy.h"

#include "host/crash/fault_guard.h"

namespace vqsm {

uint32_t INightglassZnaApiDllWrap::StartScan(uint32_t mode, uint32_t flags, const wchar_t* target,
                                             const NgScanContext& context, HANDLE userToken,
                                             NgScanCallback callback) {
  return CallGuarded(
      [&] { return startScan_(mode, flags, target, &context, userToken, callback); });
}

// `dataSize` goes to the engine by address, so the size it writes lands directly in the caller's
// variable; the return value is the engine's status.
uint32_t INightglassZnaApiDllWrap::GetObjectData(const void* descriptor, void* buffer,
                                                 uint32_t size, uint32_t& dataSize) {
  return CallGuarded([&] { return getObjectData_(descriptor, buffer, size, &dataSize); });
}

// Ties each pointer to its export name and to the `EngineFunction` under which it is known; the
// three must be kept in step.
std::vector<EngineExport> INightglassZnaApiDllWrap::ExtensionExports() {
  return {
      {{startScan_, "NG_StartScan"}, EngineFunction::NgStartScan},
      {{getObjectData_, "NG_GetObjectData"}, EngineFunction::NgGetObjectData},
      {{setObjectData_, "NG_SetObjectData"}, EngineFunction::NgSetObjectData},
  };
}

std::unique_ptr<INightglassZnaApiDllWrap> CreateNightglassZnaApiDllWrapProxy() {
  return std::make_unique<ZnaApiDllWrapProxyImpl<INightglassZnaApiDllWrap>>();
}

}  // namespace vqsm
