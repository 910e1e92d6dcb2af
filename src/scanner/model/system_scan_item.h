/// A system-scan engine's finding, as the task on whose object it was made keeps it. Plain values.
#pragma once

#include <cstdint>

#include "host/util/bounded_text.h"
#include "scanner/model/engine_ids.h"
#include "vqsm/host_reports.h"

namespace vqsm {

struct SystemScanItemRecord {
  SystemScanDetection detection{};
  bool removed = false;  ///< By the engine.
  bool removalFailed = false;
  CPluginDllWrap* plugin = nullptr;  ///< The engine that found it.
  uint32_t result = 0;               ///< Its id in the quarantine, or 0.
};

inline bool IsCookieItem(const SystemScanDetection& item) {
  return FieldText(item.type) == "cookie";
}

inline bool IsRiskwareItem(const SystemScanDetection& item) {
  return FieldText(item.type) == "riskware";
}

}  // namespace vqsm
