/// What the stress tests share: their length and seed, and a host whose engines serve any number of
/// tasks at once.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/host.h"
#include "support/import_patch.h"
#include "support/reputation_folder.h"
#include "support/system_engine.h"
#include "system/actions/actions_fixture.h"

namespace vqsm::test {

/// The value of `VQSM_STRESS`: 0 for the short form, else how long the long form is to be.
uint32_t StressLevel();
/// `shortForm` rounds, or `longForm` for each level.
uint32_t Rounds(uint32_t shortForm, uint32_t longForm);

/// Random numbers from `VQSM_STRESS_SEED`; each `stream` gives others.
class Dice {
 public:
  explicit Dice(uint32_t stream = 0);

  uint32_t Below(uint32_t limit) { return generator_() % limit; }
  bool OneIn(uint32_t chances) { return Below(chances) == 0; }
  const auto& Pick(const auto& choices) { return choices[Below(std::size(choices))]; }

 private:
  std::mt19937 generator_;
};

/// How a folder's files reach the engines. Each has the services of the one before it.
enum class Road { Inline, Pool, Reputation, Batches };

void PrintTo(Road road, std::ostream* out);

/// For its file engine, an object that ends in `kVirus` is infected; it cleans by cutting that off.
/// Its system engine finds `kSystemItems` items.
class StressHost : public TestHost {
 public:
  static constexpr size_t kSystemItems = 3;

  StressHost();
  /// The engines' scripts go with this object, so the library must be done with them first.
  ~StressHost();

  /// `settings` hold over those of the road.
  void StartOn(Road road, const std::vector<NamedSetting>& settings = {});
  TaskLog ScanSystem(const TaskObserver& observer = {}) const;
  /// The engines note every call, which a long test cannot afford.
  void ForgetCalls();

  /// True while the file engine has been called and has not returned, on this thread.
  static bool IsInEngine();
  /// Is shown each object that the file engine could read, on the scanning thread.
  std::function<void(const std::string& content)> onRead;

 private:
  bool ScanOrClean(const ScanCall& call) const;

  ScriptableEngine& engine_;
  SystemEngine system_;
  ImportPatch<decltype(GetVolumeInformationA)> volume_;
};

using HeldLibrary = std::unique_ptr<std::remove_pointer_t<HMODULE>, decltype(&FreeLibrary)>;

/// Keeps the DLLs loaded that the library loads, but for those that it never frees. A `StressHost`
/// must have put them into the base folder.
std::vector<HeldLibrary> HoldPartners();

/// The open handles of this process.
size_t CountHandles();

/// "S", anything but another start or end, "F".
testing::AssertionResult EndedOnce(const TaskLog& log);

}  // namespace vqsm::test
