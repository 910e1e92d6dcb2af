/*
 * Gathers reports in a map by path key and moves the flagged items to the file. A flush loads the
 * file, merges and prunes its records and saves them; whether that worked decides if the flagged
 * items are forgotten or kept. One lock covers both the map and the file work, and since Log and
 * ReadStoredRecords call Flush while they hold it, it must be re-entrant.
 */
#include "activitylog/file_activity_logger.h"

#include <optional>

#include "activitylog/log_file.h"
#include "activitylog/stored_records.h"
#include "host/settings/settings.h"
#include "host/util/clock.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

std::wstring LogPath() { return AnsiToWide(GetSettings().falLoggerPath); }

}  // namespace

bool HasFalLogPath() { return !GetSettings().falLoggerPath.empty(); }

void FileActivityLogger::Log(std::wstring_view path, uint32_t value, std::wstring_view text,
                             uint32_t extra) {
  if (!HasFalLogPath()) return;
  const uint32_t key = FalUtil::FalHashValueCreator(path);

  const std::lock_guard lock(lock_);
  // The time is read under the lock, so that reports reach an item in the order of their times.
  const uint64_t now = GetPerformanceCounterSeconds();
  if (const auto known = items_.find(key); known != items_.end()) {
    UpdateFalItem(known->second, value, now);
    return;
  }
  items_.emplace(key, CreateFalItem(path, value, text, extra, now));
  if (items_.size() > GetSettings().InMemoryLogSize) Flush();
}

void FileActivityLogger::Flush() {
  if (!HasFalLogPath()) return;
  const std::lock_guard lock(lock_);
  if (StoreFlaggedItems()) {
    ForgetStoredItems();
  } else {
    KeepUnstoredItems();
  }
}

uint32_t FileActivityLogger::GetItemCount() {
  const std::lock_guard lock(lock_);
  return items_.size();
}

void FileActivityLogger::ReadStoredRecords(std::vector<FalRecordView>& records) {
  if (!HasFalLogPath()) return;
  const std::lock_guard lock(lock_);
  Flush();
  // A file that cannot be read gives an empty list here, not the caller's old contents.
  const StoredLog log = LoadStoredRecords(LogPath()).value_or(StoredLog());
  records.clear();
  for (const FalItem& item : log.records) {
    records.push_back({.timeStamp = item.timeStamp,
                       .path = item.path,
                       .text = item.text,
                       .maximum = item.maximum,
                       .maximumAgain = item.maximum,
                       .hitCount = item.hitCount,
                       .extra = item.extra});
  }
}

bool FileActivityLogger::StoreFlaggedItems() {
  const std::wstring timeStamp = FormatFalTimeStamp(CurrentLocalTime());
  const std::wstring path = LogPath();
  std::optional<StoredLog> log = LoadStoredRecords(path);
  // A file that cannot be read must not pass for an empty one, or the save would replace its
  // records.
  if (!log) return false;

  std::vector<FalItem> flagged;
  for (const auto& [key, item] : items_) {
    // The items are copied, so items_ is still complete if the save fails.
    if (item.flagged) flagged.emplace_back(item).timeStamp = timeStamp;
  }
  // The merge comes before the new records are added, so it thins out old ones only: a path can
  // then have its slowest old record beside the new one.
  MergeStoredRecords(flagged, log->records);
  log->records.insert(log->records.end(), flagged.begin(), flagged.end());
  PruneStoredRecords(log->records);
  return SaveStoredRecords(path, *log);
}

void FileActivityLogger::ForgetStoredItems() {
  std::erase_if(items_, [](const auto& entry) { return entry.second.flagged; });
  // Unflagged items go too if they alone fill the limit. With a limit of 100 and 101 items, one
  // flagged item leaves 100 and the map is cleared; two leave 99, which stay.
  if (items_.size() >= GetSettings().InMemoryLogSize) items_.clear();
}

/// The flagged items wait for the next flush, as far as the limit on memory allows.
void FileActivityLogger::KeepUnstoredItems() {
  const uint32_t limit = GetSettings().InMemoryLogSize;
  if (items_.size() < limit) return;
  // Unflagged items give way first. If the flagged ones still exceed the limit, those with the
  // lowest keys go, whatever their age.
  std::erase_if(items_, [](const auto& entry) { return !entry.second.flagged; });
  while (items_.size() > limit) items_.erase(items_.begin());
}

}  // namespace vqsm
