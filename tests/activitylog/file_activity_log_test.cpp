/*
 * Runs the activity log against a real file in the test folder and compares the whole text of that
 * file after a flush. Reports enter through Log, older records are stored in the file beforehand,
 * and the flush brings the two together. The calendar is stopped, so stamps are known in advance.
 * Faults come from replaced system calls or from a second handle on the file.
 */
#include "activitylog/file_activity_log.h"

#include <windows.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <thread>

#include "host/settings/settings.h"
#include "host/util/handles.h"
#include "host/util/text.h"
#include "support/import_patch.h"
#include "support/stopped_clocks.h"
#include "support/test_folder.h"

namespace vqsm {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;

// One report of this value flags a path under the default thresholds, so the next flush writes it;
// 9999 would not do.
constexpr uint32_t kSlow = 10000;
const std::wstring kNow = L"2026.03.04 05:06:07";

// The third number is the day of the week, so this is 4 March. The 800 milliseconds do not show in
// kNow.
constexpr SYSTEMTIME kLocalTime = {2026, 3, 0, 4, 5, 6, 7, 800};

BOOL WINAPI FailingWrite(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) { return FALSE; }
BOOL WINAPI FailingRead(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) { return FALSE; }

std::string Utf16(std::wstring_view text) {
  return {reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)};
}

/// The line of a path that was scanned once, slowly.
std::wstring Line(const std::wstring& path, const std::wstring& stamp, uint32_t value = kSlow) {
  const std::wstring number = std::to_wstring(value);
  return L"1\t" + number + L'/' + number + L"\t1\t" + stamp + L"\t0\t\t" + path + L"\t\r\n";
}

class FileActivityLog : public testing::Test {
 protected:
  FileActivityLog() {
    settings_.falLoggerPath = WideToAnsi(path_);
    log_.Initialize();
  }

  void Report(const std::wstring& path, uint32_t value) { log_.Log(path.c_str(), value, {}, 0); }
  void Store(const std::wstring& text) { test::WriteTestFile(path_, Utf16(text)); }

  std::wstring TextAfterFlush() {
    log_.Flush();
    const std::string bytes = test::ReadTestFile(path_);
    // Half a character at the end would be lost in the division below, so an odd size has to fail
    // here.
    EXPECT_EQ(bytes.size() % sizeof(wchar_t), 0u);
    return {reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)};
  }

  const std::wstring path_ = test::TestFolder() + L"\\activity.log";
  EngineHostSettings& settings_ = GetSettings();
  FalImpl log_;

 private:
  // As a member it stops the calendar before the constructor's body runs, and so before
  // Initialize.
  const test::StoppedCalendar clock_{"GetLocalTime", kLocalTime};
};

TEST_F(FileActivityLog, RecordsOnlyWithAPathAndUntilItIsShutDown) {
  // The null path, the empty path and the report made while no log path is set are all dropped, so
  // the count stays 0.
  log_.Log(nullptr, kSlow, {}, 0);
  Report({}, kSlow);
  const std::string logPath = std::exchange(settings_.falLoggerPath, "");
  Report(L"without a log path", kSlow);
  EXPECT_FALSE(log_.IsRecording());
  EXPECT_FALSE(GetFalImpl().IsRecording());
  EXPECT_EQ(log_.GetItemCount(), 0u);

  settings_.falLoggerPath = logPath;
  // The shared log was asked above while no path was set and stays off now that the path is back,
  // whereas a new log records.
  EXPECT_FALSE(GetFalImpl().IsRecording());
  EXPECT_TRUE(FalImpl().IsRecording());
  Report(L"kept", kSlow);
  // A second Initialize neither drops the item nor writes the file.
  log_.Initialize();
  EXPECT_FALSE(test::PathExists(path_));
  log_.Shutdown();
  Report(L"after the end", kSlow);
  EXPECT_FALSE(log_.IsRecording());
  EXPECT_EQ(TextAfterFlush(), Line(L"kept", kNow));
}

TEST_F(FileActivityLog, WritesAFlaggedPathOnceAsItWasFirstReported) {
  // The widest interval keeps the three reports in one window, however slowly the test runs.
  settings_.ActivityInterval = UINT32_MAX;
  log_.Log(L"C:\\Dir\\\x4E2D.exe", 5, L"first", 4000000000);
  // The three spellings are one item: 5, 1200 and 30 give the maximum 1200, the sum 1235 and 3
  // hits. Spelling, text and number stay those of the first report. The quick path is not flagged,
  // so it is the one item left in memory after the flush.
  log_.Log(L"c:\\DIR\\\x4E2D.EXE", 1200, L"second", 1);
  log_.Log(L"c:\\dir\\\x4E2D.exe", 30, L"third", 2);
  Report(L"quick", 1);
  const std::wstring expected =
      L"2\t1200/1235\t3\t2026.03.04 05:06:07\t4000000000\tfirst\tC:\\Dir\\\x4E2D.exe\t\r\n";
  EXPECT_EQ(TextAfterFlush(), expected);
  EXPECT_EQ(log_.GetItemCount(), 1u);
  EXPECT_EQ(TextAfterFlush(), expected);
}

TEST_F(FileActivityLog, ACraftedNameCannotAddRecords) {
  // Tab, carriage return and line feed each become a question mark. Written as they are, they
  // would end the line and let the rest of the name pass for another record.
  Report(L"a\t\r\n1\t1/1", kSlow);
  EXPECT_EQ(TextAfterFlush(), Line(L"a???1?1/1", kNow));
}

TEST_F(FileActivityLog, KeepsOnlyTheSlowestStoredRecordOfAPathThatIsFlaggedAgain) {
  const std::wstring slowest = Line(L"p", L"2026.03.01 00:00:00", 12000);
  const std::wstring otherOld = Line(L"P", L"2026.03.02 00:00:00", 1);
  const std::wstring otherNew = Line(L"P", L"2026.03.03 00:00:00", 2);
  // Of the stored records of p, with 5000, 12000 and 11999, the 12000 survives beside the new one.
  // Both records of P stay, as stored paths are compared with regard to case. The result runs from
  // the newest stamp to the oldest.
  Store(Line(L"p", L"2026.03.04 00:00:00", 5000) + otherOld + slowest + otherNew +
        Line(L"p", L"2026.03.01 00:00:00", 11999));
  Report(L"p", kSlow);
  EXPECT_EQ(TextAfterFlush(), Line(L"p", kNow) + otherNew + otherOld + slowest);
}

TEST_F(FileActivityLog, PrunesByAgeAndNumber) {
  const std::wstring fresh = Line(L"c", kNow);
  // Exactly 7 days before the stopped clock, as February 2026 has 28 days. A record of this second
  // stays, and one a second older goes.
  const std::wstring atCutoff = Line(L"a", L"2026.02.25 05:06:07");
  const std::wstring tooOld = Line(L"b", L"2026.02.25 05:06:06");
  // Zero days switch the age limit off, but a size of zero keeps no record. UINT32_MAX days reach
  // back further than the calendar and must not wrap round to a recent date.
  const struct {
    uint32_t days, size;
    std::wstring expected;
  } cases[] = {{7, 1000, fresh + atCutoff},
               {0, 3, fresh + atCutoff + tooOld},
               {UINT32_MAX, 3, fresh + atCutoff + tooOld},
               {0, 2, fresh + atCutoff},
               {0, 0, {}}};
  for (const auto& [days, size, expected] : cases) {
    settings_.DeleteOlderThenDays = days;
    settings_.DiskLogSize = size;
    Store(tooOld + fresh + atCutoff);
    EXPECT_EQ(TextAfterFlush(), expected) << days << " days, " << size << " records";
  }
}

TEST_F(FileActivityLog, ReadsLenientlyAndWritesStrictly) {
  // More than 9000 characters have to come back whole, whatever the size of the pieces in which
  // the file is read.
  const std::wstring longLine = Line(std::wstring(9000, L'x'), L"2026.03.03 00:00:00");
  // The byte order mark and the comment disappear. Signs and leading zeros are accepted and
  // written plainly: +1 becomes 1, 007 becomes 7, -1 wraps to 4294967295 and -0 becomes 0. The
  // missing last tab is added.
  Store(L"\xFEFF; a comment\r\n+1\t007/-1\t+2\t" + kNow + L"\t-0\ttext\tpath\r\n" + longLine);
  EXPECT_EQ(TextAfterFlush(), L"1\t7/4294967295\t2\t" + kNow + L"\t0\ttext\tpath\t\r\n" + longLine);
}

TEST_F(FileActivityLog, CarriesOverWhatItCannotParseAndReadsOn) {
  // Taken for a record, any of these would be dropped for its age.
  const std::wstring bad =
      L"1\t1/1\t1\t2000\t0\tsix fields\r\n"
      L"1\t1\t1\t2000\t0\t\tp\t\r\n"
      L"1\t1/1/1\t1\t2000\t0\t\tp\t\r\n"
      L"\t1/1\t1\t2000\t0\t\tp\t\r\n"
      L"1\t1/ 1\t1\t2000\t0\t\tp\t\r\n"
      L"1\t1/1\t1x\t2000\t0\t\tp\t\r\n"
      L"1\t1/1\t1\t2000\t4294967296\t\tp\t\r\n"
      L"1\t1/1\t1\t2000\t0\t\tp\rq\t\r\n";
  // Ends with just the first byte of a two-byte carriage return, so the file has an odd size and
  // is compared as bytes below.
  const std::string cutOff = Utf16(L"1\t1/1\t1\t2000\t0\t\tp\t") + '\r';
  const std::wstring good = Line(L"good", L"2026.03.03 00:00:00");
  test::WriteTestFile(path_, Utf16(bad + good) + cutOff);
  Report(L"new", kSlow);
  // The second round shows that the text carried over behind the records is neither doubled nor
  // moved by another flush.
  for (int round = 0; round < 2; ++round) {
    log_.Flush();
    EXPECT_EQ(test::ReadTestFile(path_), Utf16(Line(L"new", kNow) + good + bad) + cutOff);
  }
}

TEST_F(FileActivityLog, AFailedFlushLosesNeitherTheFileNorTheItems) {
  const std::wstring old = Line(L"old", L"2026.03.03 00:00:00");
  Store(old);
  Report(L"new", kSlow);
  {
    const test::ImportPatch fullDisk("WriteFile", &FailingWrite);
    log_.Flush();
  }
  {
    const test::ImportPatch badDisk("ReadFile", &FailingRead);
    log_.Flush();
  }
  // The first handle denies others reading; the second allows reading but denies writing and
  // deleting, so the old file can be read but not replaced.
  for (const DWORD sharing : {FILE_SHARE_DELETE | FILE_SHARE_WRITE, FILE_SHARE_READ}) {
    const HandleHolder other(
        CreateFileW(path_.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING, 0, nullptr));
    log_.Flush();
  }
  EXPECT_EQ(test::ReadTestFile(path_), Utf16(old));
  // One entry in the folder means that no failed flush left another file behind.
  EXPECT_EQ(std::ranges::distance(std::filesystem::directory_iterator(test::TestFolder())), 1);
  EXPECT_EQ(TextAfterFlush(), Line(L"new", kNow) + old);
}

TEST_F(FileActivityLog, StaysWithinItsLimitInMemory) {
  settings_.InMemoryLogSize = 3;
  for (const wchar_t* path : {L"a", L"b"}) Report(path, 1);
  Report(L"slow1", kSlow);
  EXPECT_FALSE(test::PathExists(path_));
  // The fourth item exceeds the limit of 3 and sets off a flush, after which two items remain.
  // After c and one more flush none are left.
  Report(L"slow2", kSlow);
  EXPECT_TRUE(test::PathExists(path_));
  EXPECT_EQ(log_.GetItemCount(), 2u);
  Report(L"c", 1);
  log_.Flush();
  EXPECT_EQ(log_.GetItemCount(), 0u);

  const test::ImportPatch fullDisk("WriteFile", &FailingWrite);
  for (const wchar_t* path : {L"a", L"b", L"c"}) Report(path, 1);
  Report(L"slow3", kSlow);
  // When nothing can be written, the unflagged items give way first. Ten more flagged ones then
  // cannot push the count over 3.
  EXPECT_EQ(log_.GetItemCount(), 1u);
  for (int i = 0; i < 10; ++i) Report(std::to_wstring(i), kSlow);
  EXPECT_EQ(log_.GetItemCount(), 3u);
}

TEST_F(FileActivityLog, GivesTheStoredRecordsByPath) {
  Store(L"2\t5/9\t3\t2026.03.03 00:00:00\t6\ttext\tB\t\r\n");
  Report(L"a", kSlow);
  // The five entries passed in are replaced, not added to. The result is ordered by character
  // code, so B comes before a although a is newer.
  std::vector<FalRecordView> records(5);
  log_.ReadStoredLog(records);
  EXPECT_THAT(records, ElementsAre(FieldsAre(L"2026.03.03 00:00:00", L"B", L"text", 5, 5, 3, 6),
                                   FieldsAre(kNow, L"a", L"", kSlow, kSlow, 1, 0)));
}

TEST_F(FileActivityLog, LosesNoReportOfConcurrentThreads) {
  constexpr uint32_t kThreads = 6;
  constexpr uint32_t kReports = 100;
  settings_.ActivityInterval = UINT32_MAX;
  settings_.InMemoryLogSize = 50;
  // The shared path is flagged only at its 600th report, so a single lost one would keep it out of
  // the file. The limit of 50 makes threads flush while others report.
  settings_.FrequencyCount = kThreads * kReports;
  std::vector<std::jthread> threads;
  for (uint32_t thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([this, thread] {
      for (uint32_t i = 0; i < kReports; ++i) {
        Report(L"shared", 1);
        // The number of x tells the threads apart and the last character the rounds, which makes
        // 600 different paths. They sort after "shared", which is therefore record 0.
        Report(std::wstring(thread + 1, L'x') + static_cast<wchar_t>(0x4E00 + i), kSlow);
      }
    });
  }
  // Destroying the threads joins them, so no report is still under way when the log is read.
  threads.clear();

  std::vector<FalRecordView> records;
  log_.ReadStoredLog(records);
  ASSERT_EQ(records.size(), kThreads * kReports + 1);
  EXPECT_THAT(records[0], FieldsAre(kNow, L"shared", L"", 1, 1, kThreads * kReports, 0));
}

}  // namespace
}  // namespace vqsm
