/// Which records the file of the file activity log keeps at a flush. Nothing here keeps state.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "activitylog/fal_item.h"

namespace vqsm {

/// "2026.03.01 09:05:00". Such texts sort as their times do.
std::wstring FormatFalTimeStamp(const SYSTEMTIME& time);

/// Of the stored records of each path that is flagged anew, keeps only the slowest.
void MergeStoredRecords(const std::vector<FalItem>& flagged, std::vector<FalItem>& stored);

/// Puts the newest first, and drops what is older than `DeleteOlderThenDays` or beyond
/// `DiskLogSize`.
void PruneStoredRecords(std::vector<FalItem>& stored);

}  // namespace vqsm
