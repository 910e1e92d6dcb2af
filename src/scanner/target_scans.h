/// The callbacks through which the system-scan engine has a file, or the memory of all processes,
/// scanned for it. It calls them on any thread, also from inside a scan.
#pragma once

#include "vqsm/system_engine.h"

namespace vqsm {

KmtScanTargetFn OnKmtScanTargetRequest;
KmtScanMemoryFn OnKmtMemoryScanRequest;

}  // namespace vqsm
