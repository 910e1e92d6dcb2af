// A double of the product's performance-counter library, which sums up what it is given.
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace {

constexpr uint32_t kCounters = 8;
std::atomic<uint32_t> g_values[kCounters];

}  // namespace

extern "C" {

__declspec(dllexport) void WINAPI CreateCounter() {}
__declspec(dllexport) void WINAPI CloseCounter() {}
__declspec(dllexport) void WINAPI RegisterCounter() {}
__declspec(dllexport) void WINAPI UnRegisterCounter() {}
__declspec(dllexport) void WINAPI SetValueCounter() {}

__declspec(dllexport) void WINAPI AddCounterValue(uint32_t counter, uint32_t value) {
  g_values[counter % kCounters] += value;
}

/// For the tests only.
__declspec(dllexport) uint32_t WINAPI ReadCounterValue(uint32_t counter) {
  return g_values[counter % kCounters];
}
}
