/// The engines that the host asked for, and what became of each. Filled on the host's thread before
/// any task runs; afterwards any thread may read it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engines/plugin_description.h"
#include "vqsm/host.h"

namespace vqsm {

struct PluginPolicyEntry : PluginDescription {
  std::string customSettings;
  uint32_t policyId = 0;
  bool skipped = false;
  bool loaded = false;
  bool failed = false;  ///< Its initialisation failed.

  void Clear() { *this = {}; }
  /// True when the loader has yet to try it.
  bool IsPending() const { return !skipped && !loaded && !failed; }
};

class CPolicyZNAPluginsTable {
 public:
  static constexpr size_t kMaxEntries = 31;

  /// Copies the host's records behind those already here, as far as there is room.
  void Append(std::span<const EngineLoadRecord> records);

  std::span<PluginPolicyEntry> Entries() { return std::span(entries_).first(count_); }
  std::span<const PluginPolicyEntry> Entries() const { return std::span(entries_).first(count_); }

  /// Whether the first entry with that id is loaded, and neither skipped nor failed.
  bool IsPluginLoaded(EngineId engineId) const;

 private:
  std::array<PluginPolicyEntry, kMaxEntries> entries_;
  size_t count_ = 0;
};

}  // namespace vqsm
