/// A system-scan engine that asks the library for scans, and keeps what it is told of them.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/host.h"
#include "vqsm/system_engine.h"

namespace vqsm::test {

/// One call of the result callback.
struct Told {
  // Also decides how the text was encoded when it arrived; see `OnResult`.
  uint32_t event;
  uint32_t code;
  uint32_t value;
  // A copy in UTF-8, so it outlives the callback.
  std::string text;

  bool operator==(const Told&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Told& told) {
    return out << told.event << ' ' << told.code << ' ' << told.value << ' ' << told.text;
  }
};

// Create it before the host starts, since its constructor adds the engine and the script that
// catches the callbacks. The script holds `this`, so the object must stay in place while the
// engine can be called.
class RequestingEngine {
 public:
  explicit RequestingEngine(TestHost& host)
      : engine_(host.AddEngine({.id = VQSM_ENGINE_ID_SYSTEM,
                                .kind = VQSM_ENGINE_KIND_SYSTEM,
                                .exports = EngineExports::SystemScan()})) {
    engine_.On<KMT_Initialize_t>("KMT_Initialize", [this](const KmtHostCallbacks* callbacks,
                                                          uint32_t, const KmtInitParams* params) {
      // Copied by value, so that tests can use them after the initialisation has returned.
      callbacks_ = *callbacks;
      init_ = *params;
    });
  }

  ScriptableEngine& Engine() { return engine_; }
  const KmtHostCallbacks& Callbacks() const { return callbacks_; }
  /// What the engine was given with its initialisation.
  const KmtInitParams& InitParams() const { return init_; }

  std::vector<Told> ScanTarget(const std::wstring& path, uint32_t requestFlags,
                               uint32_t contextFlags) {
    const KmtRequestContext context{sizeof(context), contextFlags};
    // With `contextFlags` 0 the library gets a null context instead of an empty one.
    callbacks_.scanTarget(path.c_str(), requestFlags, contextFlags ? &context : nullptr, 0,
                          &OnResult, this);
    // Hands over the records and leaves the list empty for the next scan. This relies on the
    // results arriving before the call returns.
    return std::exchange(told_, {});
  }

  std::vector<Told> ScanMemory() {
    callbacks_.scanMemory(0, 0, 0, &OnResult, this);
    return std::exchange(told_, {});
  }

  /// What the result callback answers.
  uint32_t answer = 1;

 private:
  static uint32_t VQSM_CDECL OnResult(uint32_t event, uint32_t code, uint32_t value,
                                      const char* text, void* context) {
    auto& self = *static_cast<RequestingEngine*>(context);
    // This one event passes UTF-16 through the `char` pointer. The other texts are taken as they
    // are and must not be null.
    const bool wide = event == VQSM_KMT_RESULT_REPUTATION;
    self.told_.push_back(
        {event, code, value, wide ? ToUtf8(reinterpret_cast<const wchar_t*>(text)) : text});
    // Read at each event, so a test can change it between scans.
    return self.answer;
  }

  ScriptableEngine& engine_;
  KmtHostCallbacks callbacks_{};
  KmtInitParams init_{};
  std::vector<Told> told_;
};

}  // namespace vqsm::test
