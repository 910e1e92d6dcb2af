/// What the system-scan plug-ins need of the tasks that they work for. Everything is called on the
/// thread that makes the engine call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "scanner/model/task.h"
#include "scanner/model/task_request.h"
#include "vqsm/system_engine.h"

namespace vqsm {

/// Also the bits of a task's scan mode.
enum class EngineGeneration : uint32_t { None = 0, First = 1, Second = 2 };

/// Lent to an engine that does not allocate its own. An empty one is not lent.
struct QuarantineBuffers {
  std::vector<std::byte> data;
  std::vector<char> description;
};

/// What an engine has handed over for a removed item.
struct QuarantineContent {
  std::span<const std::byte> data;  ///< Empty when the engine claimed more than there was room for.
  std::string_view description;
};

/// Events arrive as copies in which the fields that the engine's record lacks are zero.
class ISystemScanClient {
 public:
  virtual ~ISystemScanClient() = default;

  virtual IPWH_TaskWrap& AsTask() = 0;
  virtual void FillSystemScanParams(ZnaseScanSystemParams& /*params*/) {}
  virtual void FillFileScanParams(ZnaseScanFileParams& /*params*/, bool /*extended*/) {}

  /// Sees messages, and each item before `OnItemFound` does. True takes the event.
  virtual bool OnEngineMessage(const ZnaseItem& /*event*/) { return false; }
  /// True has the item removed at once, after which `OnItemRemoved` follows.
  virtual bool OnItemFound(const ZnaseItem& item) = 0;
  virtual void OnItemRemoved(bool removed) = 0;
  virtual void OnItemActionEvent(const ZnaseItem& event) = 0;
  /// True stops the engine.
  virtual bool OnScanProgress(const ZnaseProgress& event) = 0;

  virtual bool QuarantinesItems() const { return false; }
  /// True when it has lent buffers through `params`.
  virtual bool PrepareQuarantineBuffers(const ZnaseItem& /*item*/, ZnaseCleanParams& /*params*/,
                                        QuarantineBuffers& /*buffers*/) {
    return false;
  }
  /// True when the item is stored.
  virtual bool QuarantineItem(const ZnaseItem& /*item*/, const QuarantineContent& /*content*/,
                              const CPluginDllWrap& /*plugin*/) {
    return false;
  }
  /// The engine's own flags about a removal.
  virtual void AddRemovalFlags(uint32_t /*flags*/) {}
};

/// A task that has the whole system scanned.
class ISystemScanRun {
 public:
  virtual ISystemScanClient& Client() = 0;
  virtual void SetEngineGeneration(EngineGeneration generation) = 0;
  /// Lets the engine work as the process, if the task's user is an administrator.
  virtual bool SuspendImpersonationForEngine() = 0;
  virtual void ResumeImpersonationAfterEngine() = 0;
  /// False when only the target file is to be scanned.
  virtual bool ScansSystem() const = 0;
  /// True when a scan of the target file is to follow that of the system.
  virtual bool IsTargetFile() const = 0;

 protected:
  ~ISystemScanRun() = default;
};

class IConsistencyClient {
 public:
  virtual const ConsistencyScanRequest& GetConsistencyRequest() const = 0;
  virtual void OnConsistencyEvent1(const KmtConsistencyItem& event) = 0;
  /// True stops the engine. The event may end after the object's name.
  virtual bool OnConsistencyProgress(const ZnaseProgress& event) = 0;
  virtual void OnConsistencyEvent3(const KmtConsistencyTexts& event) = 0;
  virtual void OnConsistencyEvent4(const KmtConsistencyTexts& event) = 0;
  virtual void OnConsistencyEvent5(const KmtConsistencyValues& event) = 0;

 protected:
  ~IConsistencyClient() = default;
};

enum class SingleEntryMode : uint32_t { FirstGeneration = 0, SecondGeneration = 1, Restore = 2 };

/// One engine call on behalf of a task that is no system scan.
struct SingleEntry {
  IPWH_TaskWrap& owner;
  CPluginDllWrap& plugin;
  SingleEntryMode mode;
  bool secondGeneration;
  EngineCallbackContext* context = nullptr;  ///< Null in a restore.
  FileHandleId file = 0;                     ///< The open object; 0 for none.
};

using SingleEntryFactory = std::unique_ptr<ISystemScanClient> (*)(const SingleEntry& entry);

}  // namespace vqsm
