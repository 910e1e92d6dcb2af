/*
 * Folds the scan times reported for one path into an item and flags it when a threshold from the
 * settings is reached. Creation and update share the same two tests. A flag once set stays set
 * here, while later tests can still change the reason.
 */
#include "activitylog/fal_item.h"

#include <algorithm>

#include "host/settings/settings.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

void Flag(FalItem& item, FalReason reason) {
  item.flagged = true;
  item.reason = reason;
}

void FlagIfSlow(FalItem& item) {
  if (item.maximum >= GetSettings().MaxScanTime) Flag(item, FalReason::Slow);
}

void FlagIfFrequent(FalItem& item) {
  if (item.hitCount >= GetSettings().FrequencyCount) Flag(item, FalReason::Frequent);
}

}  // namespace

FalItem CreateFalItem(std::wstring_view path, uint32_t value, std::wstring_view text,
                      uint32_t extra, uint64_t now) {
  FalItem item{.path = std::wstring(path),
               .text = std::wstring(text),
               .extra = extra,
               .hitCount = 1,
               .maximum = value,
               .sum = value,
               .windowStart = now};
  // Slow is tested last and so wins when both thresholds are reached; in UpdateFalItem the order
  // is the reverse.
  FlagIfFrequent(item);
  FlagIfSlow(item);
  return item;
}

void UpdateFalItem(FalItem& item, uint32_t value, uint64_t now) {
  item.maximum = std::max(item.maximum, value);
  item.sum += value;
  FlagIfSlow(item);

  // A time before the window's start counts as inside it, which also keeps the unsigned
  // subtraction from wrapping.
  if (now < item.windowStart || now - item.windowStart < GetSettings().ActivityInterval) {
    ++item.hitCount;
    FlagIfFrequent(item);
    return;
  }
  // This report is the first hit of the new window, but a flagged item keeps its count for the
  // flush.
  if (!item.flagged) item.hitCount = 1;
  item.windowStart = now;
}

uint32_t FalUtil::FalHashValueCreator(std::wstring_view path) {
  constexpr uint32_t kGoldenRatio = 0x9E3779B9;
  std::wstring upper;
  if (!UpperCaseWide(path, upper)) return 0;
  uint32_t key = 0;
  for (const wchar_t unit : upper) key ^= unit + kGoldenRatio + (key << 6) + (key >> 2);
  return key;
}

}  // namespace vqsm
