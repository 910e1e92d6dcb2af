/// The part of the file activity log that is in memory, and its flush. Any thread may call it; a
/// flush makes the others wait. Nothing is done while the settings hold no log path.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "activitylog/fal_item.h"
#include "activitylog/file_activity_log.h"
#include "host/util/critical_section.h"

namespace vqsm {

bool HasFalLogPath();

class FileActivityLogger {
 public:
  /// Flushes when a new path takes the count beyond `InMemoryLogSize`.
  void Log(std::wstring_view path, uint32_t value, std::wstring_view text, uint32_t extra);
  void Flush();
  uint32_t GetItemCount();
  void ReadStoredRecords(std::vector<FalRecordView>& records);

 private:
  bool StoreFlaggedItems();
  void ForgetStoredItems();
  void KeepUnstoredItems();

  CriticalSection lock_;
  std::map<uint32_t, FalItem> items_;  ///< By path key.
};

}  // namespace vqsm
