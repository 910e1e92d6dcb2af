#include "host/util/perf_timer.h"

#include <windows.h>

#include <utility>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/handles.h"
#include "host/util/libraries.h"

namespace vqsm {
namespace {

constexpr int64_t kMsPerSecond = 1000;

/// Only the last one is called; the others tell the product's library from a namesake.
struct PerfCounterApi {
  FARPROC CreateCounter = nullptr;
  FARPROC CloseCounter = nullptr;
  FARPROC RegisterCounter = nullptr;
  FARPROC UnRegisterCounter = nullptr;
  FARPROC SetValueCounter = nullptr;
  void(WINAPI* AddCounterValue)(PerfCounter counter, uint32_t value) = nullptr;
};

class PerfCounterLibrary {
 public:
  PerfCounterLibrary() {
    if (GetSettings().NeedLoadingPerfMon != 0) Load();
  }

  void AddCounterValue(PerfCounter counter, uint32_t value) const {
    if (module_) api_.AddCounterValue(counter, value);
  }

 private:
  void Load() {
    const std::wstring path = BaseFolderPath(L"ctrperf.dll");
    if (path.size() >= MAX_PATH) return;
    const ExportTableEntry table[] = {
        {api_.CreateCounter, "CreateCounter"},     {api_.CloseCounter, "CloseCounter"},
        {api_.RegisterCounter, "RegisterCounter"}, {api_.UnRegisterCounter, "UnRegisterCounter"},
        {api_.SetValueCounter, "SetValueCounter"}, {api_.AddCounterValue, "AddCounterValue"},
    };
    module_.Reset(BindLibrary(path, table).Release());
  }

  PerfCounterApi api_;
  CheckedModule module_;
};

/// The first call makes the only attempt to load the library.
const PerfCounterLibrary& GetPerfCounterLibrary() {
  static const PerfCounterLibrary library;
  return library;
}

int64_t ReadPerformanceCounter() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

}  // namespace

void CountPerfEvent(PerfCounter counter) { GetPerfCounterLibrary().AddCounterValue(counter, 1); }

PerfTimer::PerfTimer(PerfCounter counter, std::atomic<int32_t>* accumulator)
    : start_(ReadPerformanceCounter()), counter_(counter), accumulator_(accumulator) {}

int32_t PerfTimer::ElapsedMs() const {
  const uint64_t frequency = GetSettings().performanceFrequency;
  if (frequency == 0) return 0;
  const int64_t scaled = (ReadPerformanceCounter() - start_) * kMsPerSecond;
  const double elapsedMs = static_cast<double>(scaled) / static_cast<double>(frequency);
  return static_cast<int32_t>(static_cast<int64_t>(elapsedMs));
}

void PerfTimer::Stop() {
  const PerfCounter counter = std::exchange(counter_, kNoPerfCounter);
  std::atomic<int32_t>* accumulator = std::exchange(accumulator_, nullptr);
  if (counter == kNoPerfCounter && !accumulator) return;
  const int32_t elapsedMs = ElapsedMs();
  if (counter != kNoPerfCounter) {
    GetPerfCounterLibrary().AddCounterValue(counter, static_cast<uint32_t>(elapsedMs));
  }
  if (accumulator) *accumulator += elapsedMs;
}

}  // namespace vqsm
