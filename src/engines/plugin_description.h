/// What it takes to load one engine. Plain values.
#pragma once

#include <string>

#include "scanner/model/engine_ids.h"

namespace vqsm {

struct PluginDescription {
  EngineId engineId = 0;
  PluginKind kind{};
  std::string name;
  std::wstring dllPath;
  std::wstring folder;
  std::string registryKeyName;  ///< The host's record has none, so it stays empty.
};

}  // namespace vqsm
