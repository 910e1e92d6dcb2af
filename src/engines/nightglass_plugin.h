/// The wrapper of the rootkit engine, which lists the objects that the system hides. Any thread may
/// ask for a rootkit scan; they run one after another, each in a freshly loaded engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engines/nightglass_proxy.h"
#include "engines/plugin_dll_wrap.h"
#include "scanner/model/task.h"

namespace vqsm {

/// The finding that an object hides.
struct RootkitItem {
  uint32_t size = sizeof(RootkitItem);
  uint32_t valid = 1;
  const uint32_t* flags = nullptr;  ///< `VQSM_NG_HIDDEN_*`; may be null.
  uint32_t reserved12 = 0;
  const ObjectScanRequest* request = nullptr;
  CPluginDllWrap* plugin = nullptr;
};
static_assert(sizeof(RootkitItem) == 24);

/// "Stealth_file" and the like; "unknown" when the flags name nothing.
const char* StealthClassOf(const RootkitItem& item);

/// A hidden object on its way from the engine to the pipeline.
struct HiddenObject {
  enum class Content {
    File,    ///< A file on a disk.
    Memory,  ///< A memory object, registered under the address of the request's wide name.
    None,    ///< A drive.
  };

  Content content;
  ObjectScanRequest& request;
  RootkitItem item;
  const wchar_t* rawAccessPath = nullptr;  ///< Opens a file in place of its name; may be null.
};

/// What the wrapper needs of the scanner manager. `task` is always one that the manager handed to
/// `RunRootkitScan`.
class IHiddenObjectScanner {
 public:
  virtual ~IHiddenObjectScanner() = default;

  // Between these two, everything that the task scans is a hidden object.
  virtual void EnterPass(IPWH_TaskWrap& task) = 0;
  virtual void LeavePass(IPWH_TaskWrap& task) = 0;
  /// None for a task without a target.
  virtual std::optional<std::wstring> GetTargetPath(IPWH_TaskWrap& task) = 0;
  virtual void SetProgress(IPWH_TaskWrap& task, uint16_t percent, uint16_t hundredths) = 0;
  virtual void ScanAndReport(IPWH_TaskWrap& task, EngineId selector,
                             const HiddenObject& object) = 0;
};

class CNightglassPlugin final : public CPluginDllWrap {
 public:
  explicit CNightglassPlugin(std::unique_ptr<IHiddenObjectScanner> scanner);

  bool InitializeAtLoad() const override { return false; }

  /// Gives the engine's answer, or 0 when it could not be started. `selector` chooses the engines
  /// that scan the hidden objects.
  uint32_t RunRootkitScan(IPWH_TaskWrap& task, EngineId selector);
  /// Posts the item to the task as a suspicion. False for a malformed one.
  static bool ReportRootkitItem(IPWH_TaskWrap& task, const RootkitItem& item);

 protected:
  /// With the base's `ScanObjectOwn`, which fails: this engine is never handed an object.
  bool HasOwnScan() const override { return true; }

 private:
  /// The callback's arguments; see `VQSM_NG_EVENT_*`.
  struct Event {
    IPWH_TaskWrap& task;
    EngineId selector;
    const void* a;
    const void* b;
    const void* c;
    std::wstring path;
    uint32_t d;
  };

  static uint32_t VQSM_CDECL OnEngineEvent(uint32_t code, const void* a, const void* b,
                                           const void* c, const wchar_t* path, uint32_t d,
                                           const NgScanContext* context);

  INightglassZnaApiDllWrap& Engine() const;
  uint32_t StartScan(IPWH_TaskWrap& task, EngineId selector);
  bool OnHiddenFile(const Event& event);
  void OnHiddenObject(const Event& event);
  bool ScanObjectData(const Event& event, const uint32_t* flags);
  void Scan(const Event& event, HiddenObject::Content content, const uint32_t* flags,
            const wchar_t* rawAccessPath = nullptr);

  const std::unique_ptr<IHiddenObjectScanner> scanner_;
  CriticalSection scanLock_;
};

}  // namespace vqsm
