/// The callback that every engine is given. Engines call it from inside a call, on any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vqsm/engine.h"

namespace vqsm {

/// `code`: `VQSM_CALLBACK_*`.
uint32_t VQSM_STDCALL EngineHostCallback(uint16_t code, uint32_t a, uint32_t b, const char* text,
                                         uint32_t contextId);

struct KillEntry {
  uint32_t id = 0;
  uint32_t data = 0;
  bool operator==(const KillEntry&) const = default;
};

/// The entries "/KillScanThread:id=0x1,data=0x0" with which the text begins.
std::vector<KillEntry> ParseKillMessage(std::string_view text);

}  // namespace vqsm
