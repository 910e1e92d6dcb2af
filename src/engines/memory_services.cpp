// The host services for processes and their memory.
#include <windows.h>

#include "engines/engine_host.h"
#include "engines/host_services.h"
#include "host/util/boundary.h"
#include "memscan/mem_scan_client.h"
#include "scanner/model/task.h"

namespace vqsm {
namespace {

// An engine callback answers with a number: 0 ends the enumeration, and any other value asks for
// the next entry.
MemScanStep StepFor(uint32_t engineAnswer) {
  return engineAnswer != 0 ? MemScanStep::Continue : MemScanStep::Stop;
}

// The client belongs to the current `MemScanScope`, so the service works only for calls made
// within one. Without a client or a callback it answers 0 and enumerates nothing.
uint32_t VQSM_CDECL HostEnumerateProcesses(ZnaProcessCallback callback, void* context) {
  const MemScanHandle* client = MemScanScope::Current();
  if (!client || !callback) return 0;
  const auto visit = [&](const MemScanProcess& process) {
    // The host's own process is never shown to the engine. The step is Continue, since Stop would
    // also hide the processes that come after it.
    if (process.processId == GetCurrentProcessId()) return MemScanStep::Continue;
    // The record borrows the path from `process`, so the engine may use it only until its callback
    // returns.
    const ZnaProcessRecord record{.processId = process.processId,
                                  .imagePath = process.path.c_str()};
    return StepFor(callback(&record, context));
  };
  return AtBoundary(0U, [&] { return MemScanEnumProcesses(client, visit) == MemScanResult::Ok; });
}

ZnaRegionRecord RecordOf(const MemScanRegion& region) {
  return {
      .regionType = static_cast<uint16_t>(region.wow64 ? VQSM_REGION_WOW64 : VQSM_REGION_NATIVE),
      .baseAddress = region.baseAddress,
      .regionSize = region.size,
      .protection = region.protection,
      .allocationBase = region.allocationBase,
      .allocationProtection = region.allocationProtection,
      .state = region.state,
      .type = region.type};
}

uint32_t VQSM_CDECL HostEnumerateProcessRegions(uint32_t processId, ZnaRegionCallback callback,
                                                void* context) {
  // The same conditions as for processes: a current client and a callback, or the answer is 0
  // before any region is queried.
  const MemScanHandle* client = MemScanScope::Current();
  if (!client || !callback) return 0;
  const auto visit = [&](const MemScanRegion& region) {
    const ZnaRegionRecord record = RecordOf(region);
    return StepFor(callback(&record, context));
  };
  return AtBoundary(0U, [&] {
    // The query behind the last region fails too.
    const MemScanResult result = MemScanEnumRegions(client, processId, visit);
    // Both results give 1, as a walk through all regions can end with either; any other result
    // gives 0.
    return result == MemScanResult::Ok || result == MemScanResult::QueryFailed;
  });
}

// A context that cannot be found, or one without a task, has nobody to ask and counts as consent.
// The borrowed context is held until the task has answered.
bool AskTask(uint32_t contextId, uint32_t processId) {
  const BorrowedContext borrowed(contextId);
  const EngineCallbackContext* context = borrowed.Get();
  return !context || !context->task || context->task->AskProcessScan(processId);
}

uint32_t VQSM_CDECL HostEnumerateProcessRegionsForTask(uint32_t processId,
                                                       ZnaRegionCallback callback, void* context,
                                                       uint32_t contextId) {
  // The task is asked before the first region is delivered. The enumeration stands on the left of
  // `&&`, so it runs whatever the task said; a refusal turns the answer into 0.
  const bool wanted = AtBoundary(false, [&] { return AskTask(contextId, processId); });
  return HostEnumerateProcessRegions(processId, callback, context) && wanted;
}

uint32_t VQSM_CDECL HostReadProcessMemory(uint32_t processId, uint64_t address, void* buffer,
                                          uint32_t size, uint32_t allowPartial,
                                          uint32_t* bytesRead) {
  const MemScanHandle* client = MemScanScope::Current();
  // Starting at 0 makes `*bytesRead` well defined when the client or buffer is missing and no read
  // takes place.
  uint64_t count = 0;
  const bool read = client && buffer && AtBoundary(false, [&] {
                      return MemScanReadMemory(client, processId, address,
                                               {static_cast<std::byte*>(buffer), size},
                                               allowPartial != 0, count) == MemScanResult::Ok;
                    });
  // The count is written on failure as well, so a caller must look at the return value and not at
  // the count alone. The caller may pass null if it doesn't want the count.
  if (bytesRead) *bytesRead = static_cast<uint32_t>(count);
  return read;
}

}  // namespace

// Both process entries share one function, so a change to `HostEnumerateProcesses` affects callers
// of either.
void FillMemoryServices(ZnaHostServices& services) {
  services.enumerateProcesses = HostEnumerateProcesses;
  services.enumerateProcesses2 = HostEnumerateProcesses;
  services.enumerateProcessRegions = HostEnumerateProcessRegions;
  services.enumerateProcessRegionsForTask = HostEnumerateProcessRegionsForTask;
  services.readProcessMemory = HostReadProcessMemory;
}

}  // namespace vqsm
