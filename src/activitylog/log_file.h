/// The file of the file activity log: UTF-16 lines, one a record, of seven fields that each end in
/// a tab: the members of a `FalItem`, in the order of `Field` in log_file.cpp. Nothing here keeps
/// state; the logger's lock keeps two threads from working on the file at once.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "activitylog/fal_item.h"

namespace vqsm {

struct StoredLog {
  std::vector<FalItem> records;
  /// The bytes of the lines that are neither records nor comments. They are written back unchanged,
  /// behind the records.
  std::string unreadable;
};

/// The records come in the order of their paths. A missing file is an empty log; none when the file
/// is there but cannot be read.
std::optional<StoredLog> LoadStoredRecords(const std::wstring& path);

/// Replaces the file in one step. On failure it is as it was.
bool SaveStoredRecords(const std::wstring& path, const StoredLog& log);

}  // namespace vqsm
