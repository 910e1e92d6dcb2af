/*
 * Chooses which stored records survive a flush. The merge thins out paths that are flagged again;
 * the pruning, which runs after the new records have been added, applies the limits on age and
 * number. Both work in place and change the order of the records. Ages are compared as text, which
 * relies on the time stamp format.
 */
#include "activitylog/stored_records.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string_view>
#include <tuple>

#include "host/settings/settings.h"
#include "host/util/clock.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr uint64_t kSecondsPerDay = 86'400;
constexpr uint64_t kFileTimeUnitsPerDay = kFileTimeUnitsPerSecond * kSecondsPerDay;

/// The time stamp of so many days ago. Empty, and so before every other, when there is no such day.
std::wstring TimeStampDaysAgo(uint32_t days) {
  // The conversions here do not change the time zone, so the result is local time like the stored
  // stamps.
  SYSTEMTIME time = CurrentLocalTime();
  FILETIME fileTime;
  if (!SystemTimeToFileTime(&time, &fileTime)) return {};
  const uint64_t now = FileTimeToUint64(fileTime);
  // Without this test the subtraction below would wrap. The empty result makes the caller drop
  // nothing.
  if (days > now / kFileTimeUnitsPerDay) return {};
  fileTime = Uint64ToFileTime(now - days * kFileTimeUnitsPerDay);
  return FileTimeToSystemTime(&fileTime, &time) ? FormatFalTimeStamp(time) : std::wstring();
}

}  // namespace

std::wstring FormatFalTimeStamp(const SYSTEMTIME& time) {
  return AnsiToWide(FormatDottedTime(time));
}

void MergeStoredRecords(const std::vector<FalItem>& flagged, std::vector<FalItem>& stored) {
  // The views point into flagged, which must stay unchanged while the set is in use.
  std::set<std::wstring_view> flaggedPaths;
  for (const FalItem& item : flagged) flaggedPaths.insert(item.path);

  std::ranges::stable_sort(stored, [](const FalItem& a, const FalItem& b) {
    // The swapped a and b sort the maximum downwards within a path: A/300, A/900 becomes A/900,
    // A/300, and the unique step then keeps A/900.
    return std::tie(a.path, b.maximum) < std::tie(b.path, a.maximum);
  });
  const auto surplus = std::ranges::unique(stored, [&](const FalItem& a, const FalItem& b) {
    return a.path == b.path && flaggedPaths.contains(a.path);
  });
  stored.erase(surplus.begin(), surplus.end());
  std::erase_if(stored, [](const FalItem& record) { return record.path.empty(); });
}

void PruneStoredRecords(std::vector<FalItem>& stored) {
  std::ranges::stable_sort(stored, std::greater(), &FalItem::timeStamp);
  if (const uint32_t days = GetSettings().DeleteOlderThenDays; days > 0) {
    const std::wstring cutoff = TimeStampDaysAgo(days);
    std::erase_if(stored, [&](const FalItem& record) { return record.timeStamp < cutoff; });
  }
  // The newest come first, so the cut takes the oldest. The minimum keeps resize from adding empty
  // records.
  stored.resize(std::min<size_t>(stored.size(), GetSettings().DiskLogSize));
}

}  // namespace vqsm
