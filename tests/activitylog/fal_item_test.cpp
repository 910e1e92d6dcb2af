/*
 * Checks how an item gathers reports and when it is flagged, then how its path is hashed. A table
 * row creates the item from its first report, feeds the others to UpdateFalItem and compares the
 * totals.
 */
#include "activitylog/fal_item.h"

#include <gmock/gmock.h>

#include <vector>

#include "host/settings/settings.h"

namespace vqsm {
namespace {

TEST(FalItem, IsFlaggedByTheDefaultThresholds) {
  struct Report {
    uint64_t second;
    uint32_t value;
  };
  // Reason 1 is for a slow report and 2 for frequent ones. Reports at 100, 130 and 159 share a
  // window and count 3; with the third at 160 the count starts again at 1, while the maximum 7 and
  // the sum 10 run on. The sum has 32 bits, so 0xFFFFFFFF and 3 give 2.
  const struct {
    const char* name;
    std::vector<Report> reports;
    uint32_t reason, hitCount, maximum, sum;
  } cases[] = {
      {"just quick enough", {{100, 9999}}, 0, 1, 9999, 9999},
      {"slow", {{100, 10000}}, 1, 1, 10000, 10000},
      {"slow later", {{100, 5}, {101, 10000}}, 1, 2, 10000, 10005},
      {"three in the window", {{100, 1}, {130, 7}, {159, 2}}, 2, 3, 7, 10},
      {"third after the window", {{100, 1}, {130, 7}, {160, 2}}, 0, 1, 7, 10},
      {"three in the next window", {{100, 1}, {161, 1}, {200, 1}, {220, 1}}, 2, 3, 1, 4},
      {"flagged keeps its count", {{100, 1}, {100, 1}, {100, 1}, {200, 1}}, 2, 3, 1, 4},
      {"frequency is tested last", {{100, 1}, {100, 1}, {100, 20000}}, 2, 3, 20000, 20002},
      {"clock goes back", {{100, 1}, {5, 1}}, 0, 2, 1, 2},
      {"sum wraps", {{100, 0xFFFFFFFF}, {100, 3}}, 1, 2, 0xFFFFFFFF, 2},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    FalItem item = CreateFalItem(L"a", row.reports[0].value, L"", 0, row.reports[0].second);
    for (size_t i = 1; i < row.reports.size(); ++i) {
      UpdateFalItem(item, row.reports[i].value, row.reports[i].second);
    }
    EXPECT_EQ(item.flagged, row.reason != 0);
    EXPECT_THAT(std::tie(item.reason, item.hitCount, item.maximum, item.sum),
                testing::FieldsAre(FalReason{row.reason}, row.hitCount, row.maximum, row.sum));
  }
}

TEST(FalItem, AtCreationTheTimeIsTestedLast) {
  // A single report is now frequent, so 10000 meets both tests and shows that slowness decides at
  // creation.
  GetSettings().FrequencyCount = 1;
  EXPECT_EQ(CreateFalItem(L"a", 1, L"", 0, 0).reason, FalReason::Frequent);
  EXPECT_EQ(CreateFalItem(L"a", 10000, L"", 0, 0).reason, FalReason::Slow);
}

TEST(FalItem, ThePathKeyHashesTheUpperCaseText) {
  EXPECT_EQ(FalUtil::FalHashValueCreator(L""), 0u);
  EXPECT_EQ(FalUtil::FalHashValueCreator(L"c:\\Dir\\\xE4.exe"), 0xD57BF7B0u);
}

}  // namespace
}  // namespace vqsm
