/// The services that are lent to engines, described in `ZnaHostServices`. Any thread may call them,
/// with any handle number, size or null pointer.
#pragma once

#include "vqsm/engine.h"

namespace vqsm {

/// Fills the process's one table afresh, in case an engine wrote to it.
const ZnaHostServices& FillZnaHostServices();

// Its parts.
void FillFileServices(ZnaHostServices& services);
void FillMemoryServices(ZnaHostServices& services);

}  // namespace vqsm
