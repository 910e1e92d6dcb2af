#include "system/robustness/stress_host.h"

#include <cstdlib>
#include <stdexcept>

namespace vqsm::test {
namespace {

thread_local bool t_inEngine = false;

uint32_t NumberInVariable(const char* name) {
  const char* text = std::getenv(name);
  return text ? std::strtoul(text, nullptr, 0) : 0;
}

/// Reputation begins only some time after the engines were loaded.
DWORD WINAPI TicksOfAMinuteAgo() { return static_cast<DWORD>(GetTickCount64() - 60'000); }

/// Wine asks another process, for each detection, which takes longer than the scan.
BOOL WINAPI WritableVolume(const char*, char*, DWORD, DWORD*, DWORD*, DWORD* flags, char*, DWORD) {
  *flags = 0;
  return TRUE;
}

}  // namespace

uint32_t StressLevel() { return NumberInVariable("VQSM_STRESS"); }

uint32_t Rounds(uint32_t shortForm, uint32_t longForm) {
  return StressLevel() == 0 ? shortForm : longForm * StressLevel();
}

Dice::Dice(uint32_t stream) {
  std::seed_seq seeds{NumberInVariable("VQSM_STRESS_SEED"), stream};
  generator_.seed(seeds);
}

void PrintTo(Road road, std::ostream* out) {
  constexpr const char* kNames[] = {"Inline", "Pool", "Reputation", "Batches"};
  *out << kNames[static_cast<size_t>(road)];
}

StressHost::StressHost()
    : engine_(AddEngine()),
      system_(
          AddEngine({VQSM_ENGINE_ID_SYSTEM, VQSM_ENGINE_KIND_SYSTEM, EngineExports::SystemScan()})),
      volume_(Module(), "GetVolumeInformationA", &WritableVolume) {
  AddEngineRecord({.id = VQSM_ENGINE_ID_ONLINE});
  engine_.OnScan([this](const ScanCall& call) {
    t_inEngine = true;
    const bool scanned = ScanOrClean(call);
    t_inEngine = false;
    return scanned;
  });
  system_.Script().Answer("ZNASE_ScanFile", 1);
  system_.Script().On<ZNASE_ScanSystem_t>(
      "ZNASE_ScanSystem", [this](const ZnaseScanSystemParams* params) {
        const SystemItem item;
        for (size_t i = 0; i < kSystemItems && !system_.SendProgress(params->context, "key"); ++i) {
          ZnaseItem record = SystemEngine::Record(item, i);
          system_.Send(record.header, params->context);
        }
      });
}

StressHost::~StressHost() { Api().Uninitialize(0); }

bool StressHost::ScanOrClean(const ScanCall& call) const {
  const std::optional<std::string> content = engine_.ReadObject(call);
  if (!content) return false;
  if (onRead) onRead(*content);
  if (!content->ends_with(kVirus)) return true;
  const bool cleaned = (call.flags & VQSM_ENGINE_SCAN_CLEAN) &&
                       engine_.RewriteObject(call, content->substr(0, content->rfind(kVirus)));
  engine_.CallHost(VQSM_CALLBACK_MESSAGE, cleaned, 0, "\1Test.Virus\1", call.contextId);
  return true;
}

bool StressHost::IsInEngine() { return t_inEngine; }

void StressHost::StartOn(Road road, const std::vector<NamedSetting>& settings) {
  Set("DisableConcurrentScan", road == Road::Inline);
  Set("ScanBatchDispatchPoolSize", road == Road::Batches);
  if (road >= Road::Reputation) {
    const ReputationFolder libraries;
    for (const auto& [name, value] : kReputationSettings) Set(name, value);
    Set("KnownCleanFileEnabled", 1);
  }
  for (const auto& [name, value] : settings) Set(name, value);
  const ImportPatch earlier(Module(), "GetTickCount", &TicksOfAMinuteAgo);
  if (!Api().Initialize2(&Callbacks(), 0) || !LoadEngines()) {
    throw std::runtime_error("the library did not start");
  }
}

TaskLog StressHost::ScanSystem(const TaskObserver& observer) const {
  return Run({.systemScan = {.type = VQSM_TASK_SYSTEM_SCAN,
                             .extraEngineFlags = VQSM_SYSTEM_ENGINE_BOTH_GENERATIONS}},
             observer);
}

void StressHost::ForgetCalls() {
  engine_.ForgetCalls();
  system_.Script().ForgetCalls();
}

std::vector<HeldLibrary> HoldPartners() {
  std::vector<HeldLibrary> held;
  for (const wchar_t* name : {L"xio4av.dll", L"vqhive2.dll", L"engine0.dll", L"engine1.dll"}) {
    held.emplace_back(LoadLibraryW((TestHost::BaseFolder() + L"\\" + name).c_str()), &FreeLibrary);
  }
  // Loading these takes most of the time that the library's own loading does.
  for (const wchar_t* name : {L"ole32.dll", L"oleaut32.dll", L"version.dll", L"userenv.dll"}) {
    held.emplace_back(LoadLibraryW(name), &FreeLibrary);
  }
  return held;
}

size_t CountHandles() {
  // Wine's `GetProcessHandleCount` always answers 0, and its server can crash when it lists the
  // handles of all processes while one is starting. The lowest free value is always given out
  // first.
  constexpr ULONG kStep = 4;
  constexpr ULONG kLongestGap = 256 * kStep;
  size_t count = 0;
  for (ULONG value = kStep, last = 0; value - last < kLongestGap; value += kStep) {
    DWORD flags = 0;
    if (!GetHandleInformation(ULongToHandle(value), &flags)) continue;
    ++count;
    last = value;
  }
  return count;
}

testing::AssertionResult EndedOnce(const TaskLog& log) {
  const std::string& order = log.order;
  if (log.accepted && order.starts_with('S') && order.ends_with('F') &&
      order.find_first_of("SFX?", 1) == order.size() - 1 && !log.overlapped) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "callbacks " << order << ", overlapped " << log.overlapped;
}

}  // namespace vqsm::test
