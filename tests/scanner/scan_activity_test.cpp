/*
 * Drives the host controller with a scripted engine over small files and compares the activity log
 * that results. The performance counter moves only when the engine reads certain contents, so a
 * file's content decides whether it counts as slow and log lines can be matched exactly. Scan puts
 * one file into a folder and scans that folder; entries gather in memory until Flush, or until a
 * scan finds more paths than the setting allows. Each test runs with archive scanning off and on.
 */
#include <windows.h>

#include <gmock/gmock.h>

#include <atomic>

#include "activitylog/file_activity_log.h"
#include "host/controller.h"
#include "host/util/text.h"
#include "scanner/model/scan_totals.h"
#include "scanner/pipeline/file_scan_trace.h"
#include "support/archives.h"
#include "support/host.h"
#include "support/import_patch.h"
#include "support/records_fixture.h"
#include "support/stopped_clocks.h"

namespace vqsm::test {
namespace {

/// Time stands still, except while the engine looks at a file that holds "abc" or "member".
std::atomic<int64_t> g_seconds = 1;

BOOL WINAPI ScriptedCounter(LARGE_INTEGER* counter) {
  // Scaled by the frequency that the host divides by, so a step of 12 appears in the log as 12000
  // milliseconds.
  counter->QuadPart = g_seconds * static_cast<int64_t>(GetSettings().performanceFrequency);
  return TRUE;
}

// The third field is the weekday, so this is 4 March, which Line prints as 2026.03.04.
constexpr SYSTEMTIME kNow = {2026, 3, 0, 4, 5, 6, 7, 800};

/// The parameter switches archive scanning on.
class ScanActivity : public RecordsSetUp, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CopyIntoFolder(DistPath(L"xio4av.dll"), service_.Path());
    GetSettings().falLoggerPath = WideToAnsi(logPath_);
    GetSettings().KnownCleanFileEnabled = 1;
    engine_.OnScan([this](const ScanCall& call) {
      const std::optional<std::string> content = engine_.ReadObject(call);
      if (content == "abc virus") DetectOrClean(call);
      // Looks at what was read before any cleaning, so "abc virus" takes no time itself, but a
      // later pass over the "abc" left behind does. An object that cannot be read matches neither
      // text.
      if (content == "abc" || content == "member") g_seconds += 12;
      return content.has_value();
    });
    const EngineLoadRecord record = engine_.LoadRecord(1);
    ASSERT_TRUE(controller_.Initialize(&callbacks_, EngineHostController::TableVersion::Second));
    ASSERT_TRUE(controller_.LoadEngines(&record, 1));
    // Programs get a digest only once reputation has begun.
    g_scanTotals.engineLoadTick -= 10'000;
  }

  void TearDown() override {
    controller_.Uninitialize();
    SetCurrentDirectoryW(TestBinaryPath().c_str());
  }

  /// Scans a folder that holds only this file.
  void Scan(const std::wstring& name, std::string_view content, int times = 1) {
    WriteTestFile(PathOf(name), content);
    const std::string target = ToUtf8(TestHost::Files(name));
    const EngHostTaskRecord task =
        OnDemandRecord({.action = action_, .archives = GetParam()}, target);
    // A failed assertion leaves this helper, not the test that called it.
    for (int i = 0; i < times; ++i) ASSERT_TRUE(controller_.ScanTask(&task, nullptr));
  }

  static std::wstring PathOf(const std::wstring& name) {
    return TestHost::Files(name + L"\\" + name);
  }

  std::wstring LogText() const {
    // A log not yet written reads as empty text, which one test expects before the first write.
    const std::string bytes = PathExists(logPath_) ? ReadTestFile(logPath_) : "";
    return {reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t)};
  }

  // The digest defaults to forty zeros, which is how a file without a known one is logged. The
  // counts cover three fields, the last being the number of scans.
  static std::wstring Line(const std::wstring& counts, const std::wstring& name,
                           const std::wstring& sha1 = std::wstring(40, L'0')) {
    return counts + L"\t2026.03.04 05:06:07\t0\t" + sha1 + L'\t' + PathOf(name) + L"\t\r\n";
  }

  uint32_t action_ = VQSM_ACTION_NONE;

 private:
  void DetectOrClean(const ScanCall& call) const {
    // Cleaning needs both the engine flag and a successful rewrite; the detection is reported
    // either way, with the outcome as an argument.
    const bool cleaned =
        (call.flags & VQSM_ENGINE_SCAN_CLEAN) && engine_.RewriteObject(call, "abc");
    engine_.CallHost(VQSM_CALLBACK_MESSAGE, cleaned, 0, "Test.Virus", call.contextId);
  }

  // Members are destroyed in reverse order, so the patched clocks and the engine outlast the
  // controller that uses them.
  const ImportPatch<decltype(ScriptedCounter)> counter_{"QueryPerformanceCounter",
                                                        &ScriptedCounter};
  const StoppedCalendar clock_{"GetLocalTime", kNow};
  const std::wstring logPath_ = TestFolder() + L"\\activity.log";
  const EngHostCallbackTable callbacks_{};
  ScriptableEngine engine_{service_.Path()};
  EngineHostController controller_;
};
INSTANTIATE_TEST_SUITE_P(Archives, ScanActivity, ::testing::Bool());

TEST_P(ScanActivity, SlowAndRepeatedFilesReachTheLogFile) {
  Scan(L"Slow.exe", "abc");
  Scan(L"Thrice \u00e9.txt", "quick", 3);
  Scan(L"twice.txt", "quick", 2);
  Scan(L"archive.zip", Pack(ArchiveKind::Zip, {{"m", "member"}}));
  // All four paths are held in memory, although twice.txt, neither slow nor scanned three times,
  // gets no line.
  EXPECT_EQ(GetFalImpl().GetItemCount(), 4u);
  GetFalImpl().Flush();

  // The digest is the SHA-1 of "abc"; the text file is logged with zeros.
  std::vector<std::wstring> expected = {
      Line(L"1\t12000/12000\t1", L"Slow.exe", L"a9993e364706816aba3e25717850c26c9cd0d89d"),
      Line(L"2\t0/0\t3", L"Thrice \u00e9.txt")};
  // A member has no line of its own: its time counts for the archive.
  if (GetParam()) expected.push_back(Line(L"1\t12000/12000\t1", L"archive.zip"));
  std::vector<std::wstring> lines;
  SplitWideString(LogText(), L"\r\n", lines, /*keepEmpty=*/false);
  for (std::wstring& line : lines) line += L"\r\n";
  EXPECT_THAT(lines, ::testing::UnorderedElementsAreArray(expected));
}

TEST_P(ScanActivity, AChangedFileIsNotLoggedUnderItsEarlierDigest) {
  WriteTestFile(PathOf(L"slow.txt"), "earlier");
  // Stores digests for the earlier content. Scan then overwrites the file, so using them would put
  // a wrong digest in the log instead of zeros.
  hive_.OpenFileRecord({.path = PathOf(L"slow.txt"), .hashes = HashesOf(1, 2)})->Commit();
  Scan(L"slow.txt", "abc");
  GetFalImpl().Flush();
  EXPECT_EQ(LogText(), Line(L"1\t12000/12000\t1", L"slow.txt"));
}

TEST_P(ScanActivity, TheRecordOfACleanedFileHoldsTheDigestOfWhatIsLeft) {
  action_ = VQSM_ACTION_CLEAN;
  Scan(L"a.txt", "abc virus");
  GetFalImpl().Flush();
  EXPECT_EQ(LogText(),
            Line(L"1\t12000/12000\t1", L"a.txt", L"a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST_P(ScanActivity, ScansThemselvesWriteTheFileOnceTooManyPathsAreInMemory) {
  // One path fits: the first scan writes nothing, and the second goes over the limit and writes
  // the slow file's line without a Flush.
  GetSettings().InMemoryLogSize = 1;
  Scan(L"slow.txt", "abc");
  EXPECT_EQ(LogText(), L"");
  Scan(L"quick.txt", "quick");
  EXPECT_EQ(LogText(), Line(L"1\t12000/12000\t1", L"slow.txt"));
}

TEST_P(ScanActivity, TheTraceShowsTheDigestThatTheRecordHolds) {
  const std::wstring path = TestFolder() + L"\\trace.txt";
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(path.c_str(), L"wb"),
                                                             &std::fclose);
  g_fileScanTraceFile = file.get();
  g_fileScanTraceOn = g_traceEnginePasses = true;
  Scan(L"a.exe", "abc");
  // Read while the file is still open, so the trace must already have been flushed.
  EXPECT_THAT(ReadTestFile(path),
              ::testing::EndsWith("\\a.exe\ta9993e364706816aba3e25717850c26c9cd0d89d\n"));
}

}  // namespace
}  // namespace vqsm::test
