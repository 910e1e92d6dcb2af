/// Makes a scriptable engine behave as a system-scan engine: it finds the items that the test
/// lists, removes and restores them, and remembers what it was asked. For one task at a time. Any
/// export may still be scripted anew afterwards.
///
///     SystemEngine system(host.AddEngine({VQSM_ENGINE_ID_SYSTEM, VQSM_ENGINE_KIND_SYSTEM,
///                                         EngineExports::SystemScan()}));
///     system.items = {{.name = "Spy", .data = MakeQuarantineBlob({{u"key", "value"}})}};
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/scriptable_engine.h"
#include "vqsm/system_engine.h"

namespace vqsm::test {

struct SystemItem {
  std::string type = "spyware";
  std::string name = "Spy";
  std::string family = "Spy.Family";
  std::string objectName = R"(HKLM\Software\Spy)";  ///< Empty for none.
  uint32_t flags = 0;  ///< `VQSM_ITEM_HAS_QUARANTINE_DATA` is added when there are data.
  uint32_t tac = 7;
  uint32_t extraValue = 0;
  std::string data;  ///< For the quarantine.
  std::string description;
  bool removable = true;
};

class SystemEngine {
 public:
  /// The engine's version is 5.3.19160, and that of its database 2024-01-09.
  explicit SystemEngine(ScriptableEngine& engine);
  SystemEngine(const SystemEngine&) = delete;

  ScriptableEngine& Script() const { return engine_; }

  // For a test's own scripts. The record of an item points into it.
  static ZnaseItem Record(const SystemItem& item, uint32_t identifier);
  uint32_t Send(ZnaseEventHeader& event, const ZnaseContext* context) const;
  /// True when the host says stop.
  bool SendProgress(const ZnaseContext* context, const char* objectName,
                    const SystemScanCounters& counters = {}) const;
  /// Sends each of `items`.
  void SendItems(const ZnaseContext* context) const;

  /// What a scan of the system finds. An item's identifier is its index.
  std::vector<SystemItem> items;
  /// What the scan of one file finds; nothing without it.
  std::function<std::optional<SystemItem>(const std::string& path)> findInFile;
  /// What another engine's text is translated to; without it the translation fails.
  std::optional<SystemItem> translation = SystemItem{};
  /// With a name, every detection is system-wide.
  std::optional<std::string> systemWideName;
  /// The dynamic methods, by number; one that is not here fails.
  std::map<uint32_t, std::function<void(const void* input, void* output)>> methods;

  // What the host gave at the start.
  ZnaseInitParams init{};
  KmtHostCallbacks callbacks{};
  uint32_t initFlags = 0;
  KmtInitParams kmtInit{};

  /// The pointers in `params` are no longer valid.
  template <typename Params>
  struct Call {
    Params params;
    std::optional<std::string> path;
  };
  std::vector<Call<ZnaseScanSystemParams>> systemScans;
  std::vector<Call<ZnaseScanFileParams>> fileScans;
  std::vector<ZnaseCleanParams> cleanings;  ///< As they came in.
  std::vector<std::string> restored;        ///< The data of each restore.
  std::set<void*> unfreedBuffers;

 private:
  void ScriptStart();
  void ScriptScans();
  void ScriptQuestions();
  bool Clean(ZnaseCleanParams& params);
  void* HandOver(const std::string& bytes);

  ScriptableEngine& engine_;
};

}  // namespace vqsm::test
