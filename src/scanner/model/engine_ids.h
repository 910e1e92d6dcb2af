/// How engines are told apart. Plain values.
#pragma once

#include <cstdint>

#include "vqsm/host.h"

namespace vqsm {

class CPluginDllWrap;

/// The host chooses the ids; those with a meaning here are the `VQSM_ENGINE_ID_*` constants.
using EngineId = uint32_t;

/// The engine selector that runs every eligible engine; any other value is one engine's id.
inline constexpr EngineId kEveryEngine = 0;

enum class PluginKind : uint8_t {
  None = 0,
  File = VQSM_ENGINE_KIND_FILE,
  AlternateFile = VQSM_ENGINE_KIND_ALTERNATE_FILE,
  System = VQSM_ENGINE_KIND_SYSTEM,
  Rootkit = VQSM_ENGINE_KIND_ROOTKIT,
  Sandbox = VQSM_ENGINE_KIND_SANDBOX,
  Heuristic = VQSM_ENGINE_KIND_HEURISTIC,
};

}  // namespace vqsm
