/// The system-scan engine of the second generation, which also advises on other engines'
/// detections. Any number of threads may call it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/zuve_plugin.h"

namespace vqsm {

/// What the scanner manager lends to the plug-in and its engine.
struct KmtHost {
  SingleEntryFactory createSingleEntryTask;
  KmtScanTargetFn* scanTarget;
  KmtScanMemoryFn* scanMemory;
  KmtNotificationFn* notify;
};

/// What another engine said about an object.
struct InfectionQuery {
  const char* path;
  bool utf8Path;
  const char* text;
  bool inMember;
  EngineId engineId;
  uint32_t baseFlags;  ///< `VQSM_KMT_QUERY_*`.
};

struct SystemWideVerdict {
  bool systemWide = false;
  std::string name;  ///< The engine's own for the infection; may be empty.
  uint32_t flags = 0;
};

/// The image of a running program.
struct ScanFolderEntry {
  std::wstring path;
  std::vector<uint32_t> processIds;
};

struct KmtEngineVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
};

/// An operation answers false or none when the engine is not loaded, lacks the export or fails.
class KmtPlugin final : public ZUVEPlugin {
 public:
  KmtPlugin(std::unique_ptr<IZuveZnaApiDllWrap> proxy, const KmtHost& host);

  /// It stands last in the engine list.
  uint32_t GetSortKey() const override { return UINT16_MAX; }
  bool IsScanAvailable() const override;
  bool KeepsImpersonation() const override { return true; }
  EngineGeneration GetEngineGeneration() const override { return EngineGeneration::Second; }
  bool UsesExtendedScanParams() const override { return true; }

  /// The item's object name may point into the query's path.
  std::optional<ZnaseItem> TranslateInfection(const InfectionQuery& query);
  /// `flags`: `VQSM_KMT_QUERY_*`.
  SystemWideVerdict IsSystemWideInfection(const char* path, const char* detection, uint32_t flags);
  /// Returns when the scan has ended.
  bool RequestConsistencyScan(IConsistencyClient& client);

  /// Whether a file may be deleted or renamed: any value but 0 forbids it.
  std::optional<uint32_t> InvokeDynamicMethod1(const char* path, bool utf8Path);
  /// Whether a secondary action may follow a failed cleaning: `VQSM_KMT_ADVICE_*`.
  std::optional<uint32_t> InvokeDynamicMethod2(const char* detection, const char* path,
                                               uint32_t detectionFlags, bool option = false);
  /// The path of a readable copy of a locked file.
  std::optional<std::wstring> InvokeDynamicMethod4(const wchar_t* path);
  /// Gives such a copy back.
  bool InvokeDynamicMethod5(const wchar_t* copy);
  /// True when the engine takes over the ending of a process, and for the id 0.
  bool InvokeDynamicMethod7(const wchar_t* path, uint32_t processId);
  /// Tells what became of a detected object; true when acknowledged. `flags`: `VQSM_KMT_OUTCOME_*`.
  bool InvokeDynamicMethod8(const char* path, const char* shortName, ActionCode action,
                            uint32_t flags);
  std::optional<std::vector<ScanFolderEntry>> GetScanFolderList();
  std::optional<KmtEngineVersion> GetEngineVersion();

 private:
  ScanResult ScanObjectOwn(uint32_t flags, const char* name, CPluginFileNameHandle* handle,
                           uint32_t parent, EngineCallbackContext& context) override;
  bool InitializeExtension() override;

  bool ExecuteDynamicMethod(uint32_t method, const void* input, void* output);
  std::optional<uint32_t> AskForWord(uint32_t method, const void* input, uint32_t preset = 0);

  const KmtHost host_;
  // The engine may keep pointers to these.
  KmtHostCallbacks callbacks_{};
  KmtInitParams initParams_{};
};

}  // namespace vqsm
