/*
 * Runs consistency scans against a scripted engine and checks what comes out on the connector
 * side. A test replaces the engine's KMT_ConsistencyScanRequest export, ScanTask calls that
 * replacement, and the replacement fires events back through the callback and context it was
 * given. The records pile up in heard_, which the test reads once the scan has returned. The
 * handler therefore has to be installed after Start and before ScanTask.
 */
#include "scanner/tasks/system_task_fixture.h"

namespace vqsm::test {
namespace {

using namespace std::string_literals;

class Consistency : public SystemTaskTest {
 protected:
  using Send = std::function<uint32_t(uint32_t code, const void* data)>;

  // Installs an engine handler that runs the script in the middle of the scan. The handler refers
  // to the script by reference, so it serves this one scan only; a later scan needs its own call.
  void Scan(const std::function<void(const Send&)>& script) {
    engine_->On<KMT_ConsistencyScanRequest_t>(
        "KMT_ConsistencyScanRequest",
        [&](uint32_t, uint32_t, KmtConsistencyCallback callback, const KmtConsistencyTarget*,
            uint32_t, const KmtConsistencyContext* context) {
          // Binds the callback and context of the running scan, so a script gives only the event
          // code and its data. The callback's answer is handed back because its meaning depends on
          // the code: a running scan answers 1 to an item (code 1) but 0 to progress (code 2).
          script(
              [&](uint32_t code, const void* data) { return callback(code, 0, 0, data, context); });
        });
    manager_.ScanTask(TaskKind::Consistency, ConsistencyScanRequest{.taskId = kTaskId});
  }

  // Reads a terminated text at a byte offset, which ties the tests to the record's binary layout
  // and not just to its member names.
  static std::string TextAt(const ConsistencyEventRecord& record, size_t offset) {
    return reinterpret_cast<const char*>(&record) + offset;
  }
};

TEST_F(Consistency, FailsWithoutAnEngineThatCanDoIt) {
  // No engine has been started here, while the second scan below has one that lacks the export.
  // Both must still report an end.
  manager_.ScanTask(TaskKind::Consistency, ConsistencyScanRequest{});
  Start(EngineExports::SystemScan().Without("KMT_ConsistencyScanRequest"));
  manager_.ScanTask(TaskKind::Consistency, ConsistencyScanRequest{});
  EXPECT_EQ(heard_.ends.at(0).status, SystemScanEnd::Failed);
  EXPECT_EQ(heard_.ends.at(1).status, SystemScanEnd::Failed);
}

TEST_F(Consistency, OnlyATargetedRequestBringsItsTarget) {
  Start();
  std::vector<std::string> seen;
  engine_->On<KMT_ConsistencyScanRequest_t>(
      "KMT_ConsistencyScanRequest",
      [&](uint32_t kind, uint32_t flags, KmtConsistencyCallback, const KmtConsistencyTarget* target,
          uint32_t, const KmtConsistencyContext*) {
        // Kind and flags come first, so a scan without a target leaves just "18", and one with a
        // target leaves "28" followed by "9", "s" and "l".
        seen.push_back(std::to_string(kind) + std::to_string(flags));
        if (target)
          seen.back() += std::to_string(target->value) + target->shortText + target->longText;
      });
  // Both requests carry the same value and texts, so the kind alone decides whether the engine
  // gets a target pointer.
  for (const uint32_t kind : {1, 2}) {
    manager_.ScanTask(TaskKind::Consistency,
                      ConsistencyScanRequest{kTaskId, {}, kind, 8, 9, "s", "l"});
  }
  EXPECT_THAT(seen, ::testing::ElementsAre("18", "289sl"));
  EXPECT_EQ(heard_.ends.at(1).status, SystemScanEnd::Done);
}

TEST_F(Consistency, AnItemsTextsTravelInSectionsThatAreClosedAfterwards) {
  Start();
  // The first list holds "a" and "bc"; its written terminator and the literal's own one make the
  // double null that ends it.
  const KmtConsistencyItem item{.firstValue = 4,
                                .texts = {L"first", nullptr, L""},
                                .textLists = {L"a\0bc\0", nullptr, L""},
                                .lastText = L"last",
                                .lastValue = 56};
  Scan([&](const Send& send) {
    EXPECT_EQ(send(1, &item), 1U);
    DWORD flags = 0;
    // Windows refuses a closed handle, so this shows the section is gone as soon as the callback
    // returns. A receiver has to read the text during the event.
    EXPECT_FALSE(GetHandleInformation(heard_.consistencyItems.at(0).texts[0].section, &flags));
    EXPECT_EQ(send(1, nullptr), 1U);
  });
  // Null arrives as an empty text and L"" as a lone terminator, so the two stay distinct. One item
  // gives twelve texts, and the null item sent after it adds none.
  EXPECT_THAT(heard_.consistencyTexts,
              ::testing::ElementsAre(L"first\0"s, L"", L"\0"s, L"", L"", L"", L"", L"",
                                     L"a\0bc\0\0"s, L"", L"\0"s, L"last\0"s));
  EXPECT_EQ(heard_.consistencyItems.at(0).firstValue, 4U);
  EXPECT_EQ(heard_.consistencyItems.at(0).lastValue, 56U);
}

TEST_F(Consistency, EventsFillFixedFields) {
  Start();
  const std::string tooLong(300, 'x');
  const char* x = tooLong.c_str();
  const KmtConsistencyTexts texts{0, 4, 8, {x, "b", nullptr, "d", x, "f", "g", "h", x}};
  KmtConsistencyValues values{.firstValue = 3};
  values.values[127] = 127;
  Scan([&](const Send& send) {
    send(3, &texts);
    send(4, &texts);
    send(5, &values);
    send(6, &values);
  });

  const auto& events = heard_.consistencyEvents;
  ASSERT_EQ(events.size(), 3U);
  // Each row is event, byte offset and expected text. A field loses two bytes to its end: the one
  // from 20 to 36 is 16 bytes and keeps 14 characters, the one from 132 to 388 is 256 bytes and
  // keeps 254. A null text reads as empty.
  const std::tuple<size_t, size_t, std::string> fields[] = {
      {0, 20, tooLong.substr(0, 14)},   {0, 36, "b"},  {0, 68, ""},   {0, 100, "d"},
      {0, 132, tooLong.substr(0, 254)}, {0, 388, "f"}, {0, 644, "g"}, {0, 676, "h"},
      {0, 708, tooLong.substr(0, 30)},  {1, 36, "b"},  {1, 324, "d"}, {1, 580, ""}};
  for (const auto& [event, offset, text] : fields) EXPECT_EQ(TextAt(events[event], offset), text);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(static_cast<uint32_t>(events[i].kind), i);
  EXPECT_EQ(events[0].texts.secondValue, 8U);
  EXPECT_EQ(events[2].firstValue, 3U);
  EXPECT_EQ(events[2].values[127], 127U);
}

TEST_F(Consistency, ReportsNamedProgressOnceAnIntervalAndStopsWhenCancelled) {
  // The interval is far longer than the test runs, so the second named event cannot fall due.
  GetSettings().ProgressSendInterval = 3'600'000;
  Start();
  const ZnaseProgress nameless{};
  const ZnaseProgress named{.flags = 0x2000000, .objectName = "key", .counters = {.failures = 9}};
  Scan([&](const Send& send) {
    for (const auto* event : {&nameless, &named, &named}) EXPECT_EQ(send(2, event), 0U);
    // Cancelling from within the callback changes the answer to the same event from 0 to 1, which
    // is how the engine learns to stop.
    manager_.CancelTask(kTaskId);
    EXPECT_EQ(send(2, &named), 1U);
  });
  ASSERT_EQ(heard_.progress.size(), 1U);
  // Three events came before the cancellation but one record went out. Its counters do not take
  // over the engine's 9 failures.
  EXPECT_EQ(heard_.progress[0].progressCount, 2U);
  EXPECT_EQ(heard_.progress[0].counters.flags, 1U);
  EXPECT_EQ(heard_.progress[0].counters.failures, 0U);
  EXPECT_EQ(heard_.ends.at(0).status, SystemScanEnd::Cancelled);
}

}  // namespace
}  // namespace vqsm::test
