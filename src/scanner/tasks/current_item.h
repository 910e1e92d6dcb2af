/// What becomes of the finding that a system-scan engine leaves as a task's current item. Called on
/// the thread that scans the object.
#pragma once

#include <windows.h>

#include <cstdint>

#include "scanner/model/task.h"

namespace vqsm {

/// Asks the connector's side to deal with one item.
struct SingleEntryResultRecord {
  uint32_t status;
  SystemScanDetection item;
  uint32_t itemCount;  ///< Always 1.
  uint32_t cookie;
  uint32_t entryOption;  ///< The connector's for the task's user.
  uint32_t reserved[2];
};
VQSM_PIN_SIZE(SingleEntryResultRecord, 1248);

/// Sends the item of an on-demand task's object as a system-scan item.
void ReportItemAsSystemScanItem(CPWHConnector& connector, const SystemScanItemRecord& item,
                                const IPWH_TaskWrap& task);

/// True when the connector has taken the record.
bool ReportSingleEntry(CPWHConnector& connector, bool cookie, uint32_t status, HANDLE userToken,
                       const SystemScanDetection& item);

}  // namespace vqsm
