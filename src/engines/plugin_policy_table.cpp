/*
 * Copies the host's load records into a fixed table and answers whether an engine is in use.
 * Append fills the next free slots and leaves the state flags at their defaults, so new entries
 * are pending; IsPluginLoaded reads those flags later.
 */
#include "engines/plugin_policy_table.h"

#include <windows.h>

#include <algorithm>

#include "host/util/bounded_text.h"

namespace vqsm {
namespace {

constexpr size_t kMaxNameLength = 254;
constexpr size_t kMaxSettingsLength = 1023;

/// A path that was cut would name another file.
std::wstring WholePathOrEmpty(const wchar_t* path) {
  // MAX_PATH includes the terminating null: 259 characters are kept, 260 give an empty path.
  const std::wstring_view text = TextOrEmpty(path);
  return text.size() < MAX_PATH ? std::wstring(text) : std::wstring();
}

}  // namespace

void CPolicyZNAPluginsTable::Append(std::span<const EngineLoadRecord> records) {
  for (const EngineLoadRecord& record : records) {
    // Records beyond the last slot are dropped without a report.
    if (count_ == kMaxEntries) return;
    PluginPolicyEntry& entry = entries_[count_];
    entry.engineId = record.engineId;
    entry.kind = static_cast<PluginKind>(static_cast<uint8_t>(record.kind));
    entry.policyId = record.policyId;
    // Unlike a path, a long name is cut: of 300 characters the first 254 stay.
    entry.name = TextOrEmpty(record.name).substr(0, kMaxNameLength);
    entry.customSettings = TextOrEmpty(record.customSettings).substr(0, kMaxSettingsLength);
    entry.dllPath = WholePathOrEmpty(record.dllPath);
    entry.folder = WholePathOrEmpty(record.folder);
    ++count_;
  }
}

bool CPolicyZNAPluginsTable::IsPluginLoaded(EngineId engineId) const {
  // 0 means no engine, so an entry with that id never counts as loaded.
  if (engineId == 0) return false;
  const auto entries = Entries();
  const auto entry = std::ranges::find(entries, engineId, &PluginPolicyEntry::engineId);
  return entry != entries.end() && entry->loaded && !entry->skipped && !entry->failed;
}

}  // namespace vqsm
