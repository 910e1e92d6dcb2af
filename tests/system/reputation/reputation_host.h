/// The built DLL with reputation switched on, one engine that detects "virus", and the online
/// engine.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/host.h"
#include "support/import_patch.h"
#include "support/reference_sha1.h"
#include "support/reputation_folder.h"

namespace vqsm::test {

using Texts = std::vector<std::string>;

inline constexpr char kClean[] = R"({"gen_r":3,"ttls":3600})";
inline constexpr char kDoubtful[] = R"({"gen_r":50,"ttls":3600})";
inline constexpr char kMalicious[] = R"({"gen_r":95,"ttls":3600})";

inline std::wstring Put(const std::wstring& name, std::string_view content) {
  WriteTestFile(TestHost::Files(name), content);
  return TestHost::Files(name);
}

/// The name of an online detection without a name from the service.
inline std::string OnlineName(const std::string& content) {
  return "Suspicious:W32/Malware." + Sha1Of(content).substr(0, 10) + "!Online";
}

class ReputationHost {
 public:
  /// What came of a scan. The lists are sorted.
  struct Outcome {
    Texts scanned;  ///< The contents that the engine was shown.
    Texts detections;
    TaskLog log;
  };

  ReputationHost() {
    skippedMs_ = 0;
    for (const auto& [name, value] : kReputationSettings) host.Set(name, value);
    host.Set("KnownCleanFileEnabled", 1);
    host.AddEngineRecord({.id = VQSM_ENGINE_ID_ONLINE});
    engine = &host.AddEngine();
    engine->OnScan([this](const ScanCall& call) { return ScanOrClean(call); });
  }

  /// Loads the engines, and skips the ten seconds after which reputation begins.
  void Start() {
    host.Start();
    Skip(10'000);
  }
  /// Moves the DLL's tick count and its clock forward.
  static void Skip(uint32_t ms) { skippedMs_ += ms; }

  Outcome Scan(OnDemandScan scan = {}, const TaskObserver& observer = {}) {
    if (scan.target.empty()) scan.target = TestHost::Files();
    Outcome outcome{.log = host.Scan(scan, observer)};
    EXPECT_TRUE(outcome.log.order.ends_with('F')) << outcome.log.order;
    outcome.scanned = std::exchange(scanned_, {});
    for (const DetectionReport& report : outcome.log.detections) {
      outcome.detections.emplace_back(report.details.detectionName);
    }
    std::ranges::sort(outcome.scanned);
    std::ranges::sort(outcome.detections);
    return outcome;
  }

  TestHost host;
  ScriptableEngine* engine;

 private:
  bool ScanOrClean(const ScanCall& call) {
    const std::optional<std::string> content = engine->ReadObject(call);
    if (!content) return false;
    const size_t virus = content->find("virus");
    if (call.flags & VQSM_ENGINE_SCAN_CLEAN) return CutOffAt(call, virus);
    if (virus != std::string::npos) engine->Detect(call.contextId, "Test.Virus");
    const std::lock_guard lock(mutex_);
    scanned_.push_back(*content);
    return true;
  }

  /// Reports the cleaning while the object is still open.
  bool CutOffAt(const ScanCall& call, int32_t size) const {
    const ZnaHostServices& services = engine->Services();
    const uint32_t file = services.openFile(call.parent, call.name, VQSM_OPEN_READ_WRITE, 0);
    services.seekFile(file, size, VQSM_SEEK_BEGIN);
    if (services.truncateFile(file)) {
      engine->CallHost(VQSM_CALLBACK_MESSAGE, 1, 0, "\1Test.Virus\1", call.contextId);
    }
    return services.closeFile(file) != 0;
  }

  static DWORD WINAPI Ticks() { return static_cast<DWORD>(GetTickCount64()) + skippedMs_; }

  static void WINAPI Clock(FILETIME* time) {
    GetSystemTimeAsFileTime(time);
    ULARGE_INTEGER units{{time->dwLowDateTime, time->dwHighDateTime}};
    units.QuadPart += skippedMs_ * 10'000ULL;
    *time = {units.LowPart, units.HighPart};
  }

  static inline std::atomic<uint32_t> skippedMs_;
  const ImportPatch<decltype(Ticks)> ticks_{host.Module(), "GetTickCount", &Ticks};
  const ImportPatch<decltype(Clock)> clock_{host.Module(), "GetSystemTimeAsFileTime", &Clock};
  std::mutex mutex_;
  Texts scanned_;
};

class ReputationTest : public ::testing::Test, protected ReputationHost {
 protected:
  ReputationFolder service_;
};

}  // namespace vqsm::test
