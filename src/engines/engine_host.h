/// What the engine wrappers and the engines' callback need of the scanner manager, which supplies
/// it. Any thread may call it.
#pragma once

#include <cstdint>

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
  RegisteredContext(IEngineHost& host, EngineCallbackContext& context)
      : host_(host), id_(host.RegisterEngineCallbackContext(context)) {}
  ~RegisteredContext() { host_.UnregisterEngineCallbackContext(id_); }

  uint32_t Id() const { return id_; }

 private:
  IEngineHost& host_;
  uint32_t id_;
};

}  // namespace vqsm
