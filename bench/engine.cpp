// An engine that reads each file through the host services, computes for as long as it is told to,
// and never finds anything.

#include "vqsm/engine.h"

#include <atomic>

#include "work.h"

namespace bench {
namespace {

const ZnaHostServices* g_services;
Work g_work;
std::atomic<uint64_t> g_bytesRead;

}  // namespace

extern "C" {

void VQSM_CDECL BenchSetWork(const Work* work) { g_work = *work; }

uint64_t VQSM_CDECL BenchTakeBytesRead() { return g_bytesRead.exchange(0); }

// Never inlined, so that the floor runs the very same instructions.
[[gnu::noipa]] void VQSM_CDECL BenchCompute(uint32_t rounds) {
  volatile uint32_t value = 1;
  for (uint32_t round = 0; round < rounds; ++round) value = value * value + round;
}

uint32_t VQSM_CDECL ZNA_GetModuleInformation(uint32_t version, ZnaModuleInformation* information,
                                             const ZnaHostServices* services,
                                             ZnaHostCallback /*callback*/) {
  information->flags = VQSM_MODULE_OWN_DATABASES;
  g_services = services;
  return version == VQSM_ENGINE_INTERFACE_VERSION;
}

uint32_t VQSM_CDECL ZNA_ScanFile(const char* name, uint32_t parent, uint32_t /*flags*/,
                                 uint32_t /*contextId*/) {
  const uint32_t file = g_services->openFile(parent, name, VQSM_OPEN_READ, 0);
  if (file == VQSM_NO_FILE) return 0;
  g_bytesRead += ReadThrough(g_work, [&](void* buffer, uint32_t size) {
    uint32_t count = 0;
    return g_services->readFile(file, buffer, size, &count) ? count : 0;
  });
  BenchCompute(g_work.computeRounds);
  return g_services->closeFile(file);
}

/// Stands for every other export that an engine must have; their callers pop the arguments.
uint32_t VQSM_CDECL NothingToDo() { return 1; }

}  // extern "C"

}  // namespace bench
