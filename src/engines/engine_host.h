/// What the engine wrappers and the engines' callback need of the scanner manager, which supplies
/// it. Any thread may call it.
#pragma once

#include <cstdint>

#include "host/util/safe_list.h"
#include "host/util/scope_exit.h"
#include "scanner/model/callback_context.h"

namespace vqsm {

/// What the reputation checker makes of a detection that an engine has just posted.
enum class DetectionCheck { Keep, Drop, Failed };

class IEngineHost {
 public:
  virtual uint32_t RegisterEngineCallbackContext(EngineCallbackContext& context) = 0;
  /// Null for an id that does not name a context.
  virtual EngineCallbackContext* FindEngineCallbackContext(uint32_t id) = 0;
  virtual void UnregisterEngineCallbackContext(uint32_t id) = 0;

  /// The first loaded engine with that id, or null.
  virtual CPluginDllWrap* FindPlugin(EngineId id) = 0;
  virtual DetectionCheck CheckDetectionReputation(EngineCallbackContext& context) = 0;
  /// An engine has given the object up; `aborted` when that was for an error.
  virtual void OnEngineStopStatus(IPWH_TaskWrap& task, ObjectScanRequest& request,
                                  bool aborted) = 0;

 protected:
  ~IEngineHost() = default;
};

/// The scanner manager while it exists, for the functions that engines call.
inline IEngineHost* g_engineHost = nullptr;

/// Engines can call back with `Id()` until the scope ends.
class RegisteredContext : Pinned {
 public:
  RegisteredContext(IEngineHost& host, EngineCallbackContext& context);
  /// Waits for a callback that another thread is still making with the id.
  ~RegisteredContext();

  uint32_t Id() const { return id_; }

 private:
  IEngineHost& host_;
  EngineCallbackContext& context_;
  uint32_t id_ = 0;
};

/// The context that an engine names by its id, if there is one. An engine may call from threads of
/// its own, so those take turns here, and the context stays alive until the scope ends.
class BorrowedContext : public CSafeListItem, Pinned {
 public:
  explicit BorrowedContext(uint32_t id);
  ~BorrowedContext() override;

  /// Null when the id names no context, or that of another scan than the calling thread's.
  EngineCallbackContext* Get() const { return context_; }
  bool KeepsFromThisThread(const EngineCallbackContext* context) const;

 private:
  EngineCallbackContext* context_ = nullptr;
  uint32_t threadId_;
};

}  // namespace vqsm
