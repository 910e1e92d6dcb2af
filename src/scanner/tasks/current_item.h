/// What becomes of the finding that a system-scan engine leaves as a task's current item. Called on
/// the thread that scans the object.
#pragma once

#include <windows.h>

#include <cstdint>

#include "scanner/model/task.h"

namespace vqsm {

/// Sends the item of an on-demand task's object as a system-scan item.
void ReportItemAsSystemScanItem(CPWHConnector& connector, const SystemScanItemRecord& item,
                                const IPWH_TaskWrap& task);

void ReportSingleEntry(CPWHConnector& connector, bool cookie, uint32_t status, HANDLE userToken,
                       const SystemScanDetection& item);

}  // namespace vqsm
