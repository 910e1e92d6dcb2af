/// What the file activity log knows of one path, and the rules by which it flags it. An item is
/// guarded by the lock of the logger that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vqsm {

enum class FalReason : uint32_t { None = 0, Slow = 1, Frequent = 2 };

struct FalItem {
  std::wstring path;
  std::wstring text;
  uint32_t extra = 0;
  uint32_t hitCount = 0;
  uint32_t maximum = 0;
  uint32_t sum = 0;
  FalReason reason = FalReason::None;  ///< The threshold that was tested last and found crossed.
  bool flagged = false;
  uint64_t windowStart = 0;  ///< In seconds of the performance counter.
  std::wstring timeStamp;    ///< The local time of the flush that wrote the item.
};

/// The item for the first report of a path, made at the second `now`.
FalItem CreateFalItem(std::wstring_view path, uint32_t value, std::wstring_view text,
                      uint32_t extra, uint64_t now);
/// Counts a further report.
void UpdateFalItem(FalItem& item, uint32_t value, uint64_t now);

namespace FalUtil {
/// The path key: a hash that ignores case. Paths with equal keys share one item.
uint32_t FalHashValueCreator(std::wstring_view path);
}  // namespace FalUtil

}  // namespace vqsm
