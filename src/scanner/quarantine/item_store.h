/// What a system-scan engine has removed, as an object of the quarantine library. Any thread may
/// store and load items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engines/plugin_dll_wrap.h"
#include "engines/system_scan_client.h"

namespace vqsm {

/// The new object's id. On failure `error` is the library's, or 0.
std::optional<uint32_t> StoreQuarantinedItem(const ZnaseItem& item,
                                             const QuarantineContent& content,
                                             const CPluginDllWrap& plugin, uint32_t& error);

struct QuarantinedItem {
  EngineId engineId = 0;
  std::vector<std::byte> data;  ///< In the engine's own format.
};

std::optional<QuarantinedItem> LoadQuarantinedItem(uint32_t id);

}  // namespace vqsm
