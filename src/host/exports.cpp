// The seven exports. They are listed in exports.def and described in vqsm/host.h.

#include "host/controller.h"
#include "host/crash/fault_guard.h"
#include "vqsm/host.h"

namespace {

using vqsm::EngineHostController;

// The controller is built at the first call of an export, not while the DLL loads. Threads that
// arrive together meet the guard of the static object: one builds it, and the others wait.
EngineHostController& Controller() {
  static EngineHostController controller;
  return controller;
}

// The controller is fetched inside the callback, so its first construction happens behind the
// boundary as well. A true result becomes 1 and a false one 0.
template <typename Call>
int Answer(const Call& call) {
  // The scan runs on the host's thread, which may have less stack than the library needs.
  return vqsm::AtDeepBoundary(0, [&] { return call(Controller()) ? 1 : 0; });
}

}  // namespace

int VQSM_STDCALL EngHostInitialize(const EngHostCallbackTable* table, uint32_t /*reserved*/) {
  return Answer([&](EngineHostController& controller) {
    return controller.Initialize(table, EngineHostController::TableVersion::First);
  });
}

// Takes the same table type as `EngHostInitialize`; only the version passed on tells the
// controller which of the two was called.
int VQSM_STDCALL EngHostInitialize2(const EngHostCallbackTable* table, uint32_t /*reserved*/) {
  return Answer([&](EngineHostController& controller) {
    return controller.Initialize(table, EngineHostController::TableVersion::Second);
  });
}

int VQSM_STDCALL EngHostLoadEngines(const EngineLoadRecord* records, uint32_t count,
                                    uint32_t /*reserved*/) {
  return Answer(
      [&](EngineHostController& controller) { return controller.LoadEngines(records, count); });
}

// The setter is static and ignores the controller, yet this call still builds it when no export
// has run before.
int VQSM_STDCALL EngHostSetNumericSetting(const char* name, uint32_t value, uint32_t /*reserved*/) {
  return Answer(
      [&](EngineHostController&) { return EngineHostController::SetNumericSetting(name, value); });
}

int VQSM_STDCALL EngHostScanTask(const EngHostTaskRecord* task, void* context,
                                 uint32_t /*reserved*/) {
  return Answer(
      [&](EngineHostController& controller) { return controller.ScanTask(task, context); });
}

int VQSM_STDCALL EngHostCancelTask(uint32_t taskId, uint32_t /*reserved*/) {
  return Answer([&](EngineHostController& controller) { return controller.CancelTask(taskId); });
}

int VQSM_STDCALL EngHostUninitialize(uint32_t /*reserved*/) {
  return Answer([](EngineHostController& controller) { return controller.Uninitialize(); });
}
