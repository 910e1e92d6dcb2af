/// What a system-scan engine is lent when it starts. It calls these on any thread.
#pragma once

#include <cstdint>

#include "vqsm/system_engine.h"

namespace vqsm {

/// The context's `plugin` is a `ZUVEPlugin` and its `task` an `ISystemScanClient`.
uint32_t VQSM_CDECL ZuveEngineEventCallback(ZnaseEventHeader* event, const ZnaseContext* context);

const ZuveHostHelpers& GetZuveHostHelpers();

}  // namespace vqsm
