#include <sstream>
#include <thread>

#include "memscan/mem_scan_fixture.h"
#include "support/stopped_clocks.h"

namespace vqsm {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

using TraceLogSerial = MemScanTest;

constexpr SYSTEMTIME kNow = {2026, 2, 0, 9, 4, 5, 6, 7};

BOOL WINAPI FailingWrite(HANDLE, const void*, DWORD, DWORD*, OVERLAPPED*) { return FALSE; }

TEST_F(TraceLogSerial, EachOpeningAppendsASegmentOfStampedLines) {
  const test::StoppedCalendar clock("GetSystemTime", kNow);
  const std::wstring longText(5000, L'\x4E2D');
  EnableDebugLog();
  MemScanLogError(L"lost, the log being closed");
  OpenMemScanLogs();
  MemScanLogError(L"%d %x", -5, 255);
  MemScanLogError(L"%ls", L"100%d");
  CloseMemScanLogs();
  OpenMemScanLogs();
  OpenMemScanLogs();
  MemScanLogError(L"%ls", longText.c_str());
  CloseMemScanLogs();

  const std::wstring stamp = (std::wostringstream() << L"2026-02-09 04:05:06.007 (" << std::hex
                                                    << GetCurrentThreadId() << L"): ")
                                 .str();
  EXPECT_THAT(test::ReadTraceSegments(InFolder(L"vqmem.log")),
              ElementsAre(stamp + L"-5 ff\r\n" + stamp + L"100%d\r\n", stamp + longText + L"\r\n"));
  const std::wstring begin = stamp + L"---[ BEGIN TRACE LOG ]---\r\n";
  const std::wstring end = stamp + L"---[  END TRACE LOG  ]---\r\n";
  EXPECT_THAT(test::ReadTraceSegments(InFolder(L"vqmemdebug-20260209040506.log")),
              ElementsAre(begin + end, begin + begin + end));
}

TEST_F(TraceLogSerial, OnlyADwordOtherThanZeroKeepsTheDebugLog) {
  OpenMemScanLogs();
  SetLogSetting(L"LoggingEnabled", REG_BINARY, {"\1\0\0\0", 4});
  OpenMemScanLogs();
  EXPECT_THAT(DebugLogPaths(), IsEmpty());

  EnableDebugLog();
  OpenMemScanLogs();
  SetLogSetting(L"LoggingEnabled", REG_DWORD, {"\0\0\0\0", 4});
  OpenMemScanLogs();
  MemScanLogDebug(L"too late");
  EXPECT_THAT(DebugMessages(),
              ElementsAre(L"---[ BEGIN TRACE LOG ]---", L"---[  END TRACE LOG  ]---"));
}

TEST_F(TraceLogSerial, OnlySixteenBinaryBytesReplaceTheKey) {
  const struct {
    DWORD type;
    std::string_view value, key;
  } cases[] = {{REG_BINARY, "0123456789abcdef", "0123456789abcdef"},
               {REG_BINARY, "0123456789abcde", test::kDefaultTraceLogKey},
               {REG_BINARY, "0123456789abcdefg", test::kDefaultTraceLogKey},
               {REG_NONE, "0123456789abcdef", test::kDefaultTraceLogKey}};
  for (const auto& [type, value, key] : cases) {
    SetLogSetting(L"LogKey", type, value);
    OpenMemScanLogs();
    MemScanLogError(L"line");
    CloseMemScanLogs();
    EXPECT_THAT(test::ReadTraceMessages(InFolder(L"vqmem.log"), key), ElementsAre(L"line"));
    DeleteFileW(L"vqmem.log");
  }
}

TEST_F(TraceLogSerial, AFailedWriteIsFollowedByAFreshSegment) {
  OpenMemScanLogs();
  EXPECT_GT(g_memScanErrorLog.Print(L"before"), 0u);
  {
    const test::ImportPatch fullDisk("WriteFile", &FailingWrite);
    EXPECT_EQ(g_memScanErrorLog.Print(L"lost"), 0u);
    EXPECT_EQ(g_memScanErrorLog.Print(L"lost with its marker"), 0u);
  }
  MemScanLogError(L"after");
  EXPECT_THAT(test::ReadTraceSegments(InFolder(L"vqmem.log")), SizeIs(2));
  EXPECT_THAT(ErrorMessages(), ElementsAre(L"before", L"after"));
}

TEST_F(TraceLogSerial, OnlyALogBeyondAHundredMebibytesIsCutBack) {
  const std::filesystem::path log = InFolder(L"vqmem.log");
  test::WriteTestFile(log.native(), "\xFF\xFE");
  for (const auto& [before, after] : {std::pair{104857600u, 104857600u}, {104857601u, 2u}}) {
    std::filesystem::resize_file(log, before);
    OpenMemScanLogs();
    CloseMemScanLogs();
    EXPECT_EQ(std::filesystem::file_size(log), after);
  }
  EXPECT_EQ(test::ReadTestFile(log.native()), "\xFF\xFE");
}

TEST_F(TraceLogSerial, ALogThatCannotBeOpenedIsToldOnTheStandardOutput) {
  const test::StoppedCalendar clock("GetSystemTime", kNow);
  EnableDebugLog();
  test::CreateTestFolders(InFolder(L"vqmemdebug-20260209040506.log"));
  test::CreateTestFolders(InFolder(L"vqmem.log"));
  testing::internal::CaptureStdout();
  OpenMemScanLogs();
  RemoveDirectoryW(L"vqmem.log");
  OpenMemScanLogs();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[VQMEM] Failed to open error log\n[VQMEM] Failed to open log - file open failed\n");
}

TEST_F(TraceLogSerial, LinesOfSeveralThreadsShareOneKeyStream) {
  OpenMemScanLogs();
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([] {
      for (int line = 0; line < 25; ++line) MemScanLogError(L"line");
    });
  }
  threads.clear();
  EXPECT_EQ(ErrorMessages(), std::vector<std::wstring>(100, L"line"));
}

}  // namespace
}  // namespace vqsm
