/*
 * Checks the crash record, the minidump writer, the claim that lets one thread write at a time,
 * and the walk along the stack, all inside the test process. System functions are swapped through
 * import patches, and the time is set by hand, so that refusals and long waits can be tried
 * quickly. The file tests share a fixture that sets the base folder and supplies an empty
 * exception. The stack tests need no files: one walks frames laid out by hand, the other looks at
 * the real frames of a library call.
 */
#include <windows.h>

#include <algorithm>
#include <bit>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "host/crash/backstack.h"
#include "host/crash/crash_record.h"
#include "host/crash/dump_in_progress.h"
#include "host/crash/fault_guard.h"
#include "host/crash/minidump.h"
#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/file_system.h"
#include "host/util/libraries.h"
#include "support/import_patch.h"
#include "support/stopped_clocks.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;

class CrashFiles : public ::testing::Test {
 protected:
  CrashFiles() {
    GetSettings().ULFlags = kUlUpstream;
    SetBaseFolder(TestFolder());
  }

  /// Makes it look as if `ms` had passed since the file was written.
  static void SetAge(const std::wstring& path, int64_t ms) {
    const WIN32_FIND_DATAW entry = FindPathEntry(path.c_str()).value();
    // FILETIME counts units of 100 ns, 10,000 to a millisecond. The later of the two times is
    // used, since rewriting a file can leave its creation time as it was. The file must exist.
    StoppedFileTime::now = ms * 10'000 + std::max(std::bit_cast<int64_t>(entry.ftLastWriteTime),
                                                  std::bit_cast<int64_t>(entry.ftCreationTime));
  }

  std::wstring recordPath_ = TestFolder() + L"\\crashinfo.txt";
  std::wstring dumpPath_ = TestFolder() + L"\\host_crash_tests.exe.dmp";
  EXCEPTION_RECORD exception_{};
  CONTEXT context_{};
  // Points into this object, so it is good only as long as the fixture lives.
  EXCEPTION_POINTERS pointers_{&exception_, &context_};
};

TEST_F(CrashFiles, AreKeptForTenSeconds) {
  WriteTestFile(recordPath_, "first");
  WriteTestFile(dumpPath_, "first");
  const StoppedFileTime clock;

  // Exactly 10,000 ms still protects the file; one more lets it be replaced. The age has to be set
  // again after every write, because a write changes the file's times.
  SetAge(recordPath_, 10000);
  WriteCrashInfo(&pointers_);
  EXPECT_EQ(ReadTestFile(recordPath_), "first");
  SetAge(recordPath_, 10001);
  WriteCrashInfo(&pointers_);
  EXPECT_THAT(ReadTestFile(recordPath_), EndsWith(" }]"));

  WriteTestFile(recordPath_, "from a wrong clock");
  // A file dated more than ten seconds into the future is replaced too; otherwise it would block
  // new records until the clock caught up.
  SetAge(recordPath_, -10001);
  WriteCrashInfo(&pointers_);
  EXPECT_THAT(ReadTestFile(recordPath_), EndsWith(" }]"));

  SetAge(dumpPath_, 10000);
  EXPECT_FALSE(WriteMinidumpGuarded({.folder = TestFolder()}));
  EXPECT_EQ(ReadTestFile(dumpPath_), "first");
  SetAge(dumpPath_, 10001);
  EXPECT_TRUE(WriteMinidumpGuarded({.folder = TestFolder()}));
  EXPECT_THAT(ReadTestFile(dumpPath_), StartsWith("MDMP"));
}

std::vector<std::wstring> g_askedFor;

// Refuses every library, so the writer has to go through all the places it knows.
HMODULE WINAPI RefuseLibrary(const wchar_t* path) {
  g_askedFor.emplace_back(path);
  return nullptr;
}

TEST_F(CrashFiles, TheDumpWriterIsSoughtInTheBaseFolderAndThenInTheSystems) {
  const ImportPatch load("LoadLibraryW", &RefuseLibrary);
  EXPECT_FALSE(WriteMinidump({.folder = TestFolder()}));
  EXPECT_THAT(g_askedFor,
              ElementsAre(TestFolder() + L"\\DBGHELP.dll", SystemFolderPath(L"DBGHELP.dll")));
  EXPECT_FALSE(PathExists(dumpPath_));
}

TEST_F(CrashFiles, AnotherProcessIsDumpedUnderTheLibrarysName) {
  STARTUPINFOW startup{.cb = sizeof(startup)};
  PROCESS_INFORMATION other{};
  // Started suspended, the program cannot end before it has been dumped; it also has to be
  // terminated afterwards, as it would not end by itself.
  ASSERT_TRUE(CreateProcessW(TestBinaryPath(L"fault_host.exe").c_str(), nullptr, nullptr, nullptr,
                             FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &other));
  EXPECT_TRUE(WriteMinidump(
      {.processId = other.dwProcessId, .process = other.hProcess, .folder = TestFolder()}));
  TerminateProcess(other.hProcess, 0);
  EXPECT_THAT(ReadTestFile(TestFolder() + L"\\VQSM.dmp"), StartsWith("MDMP"));
}

int g_pauses = 0;

// Counts without sleeping, and only pauses of exactly 500 ms.
void WINAPI CountPause(DWORD ms) { g_pauses += ms == 500; }

TEST_F(CrashFiles, ASecondThreadWritesNothingAndWaitsForALimitedTime) {
  const ImportPatch sleep("Sleep", &CountPause);
  // Held by this thread until the test ends, so the thread started below finds the claim taken.
  const DumpClaim claim;
  WaitWhileDumpInProgress();
  EXPECT_EQ(g_pauses, 0) << "the writer must not wait for itself";

  std::thread([&] {
    // The second writer is told true although it writes no dump.
    EXPECT_TRUE(WriteMinidumpGuarded({.folder = TestFolder()}));
    WriteCrashInfo(&pointers_);
    WaitWhileDumpInProgress();
  }).join();
  EXPECT_FALSE(PathExists(dumpPath_));
  EXPECT_FALSE(PathExists(recordPath_));
  // 100 pauses of 500 ms, so a real wait would give up after 50 seconds.
  EXPECT_EQ(g_pauses, 100);
}

TEST(Backstack, StopsAtTheLimitAndAtEveryBrokenLink) {
  constexpr size_t kPage = 4096;
  auto* page = static_cast<DWORD*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE, PAGE_NOACCESS));
  // Only the first of the two reserved pages can be read, so base + kPage is an address that
  // faults.
  ASSERT_TRUE(VirtualAlloc(page, kPage, MEM_COMMIT, PAGE_READWRITE));
  const auto base = reinterpret_cast<DWORD>(page);
  const auto code = reinterpret_cast<DWORD>(&CountPause);
  // Each case changes the second frame, which lies at base + 8. The first two entries come from
  // Eip and the first frame. If the second frame's link is null, misaligned or leads back to
  // itself, or its return address is in no module, that frame is not listed and the count stays at
  // 2. A link to the end of the page passes these checks, so the frame is listed and the walk ends
  // after 3.
  const struct {
    const char* what;
    DWORD secondLink, secondReturn;
    int frames;
  } cases[] = {
      {"a long chain", base + 16, code, 10},
      {"the end of the chain", 0, code, 2},
      {"a loop", base + 8, code, 2},
      {"a misaligned link", base + 18, code, 2},
      {"a return into no module", base + 16, base, 2},
      {"a return to null", base + 16, 0, 2},
      {"an unreadable frame", base + kPage, code, 3},
      {"a frame that ends in unreadable memory", base + kPage - 8, code, 3},
  };
  for (const auto& test : cases) {
    // Twenty linked frames, more than the limit of 10, so the long chain is cut by the limit and
    // not by the end of the data.
    for (DWORD i = 0; i < 20; ++i) {
      page[2 * i] = base + 8 * (i + 1);
      page[2 * i + 1] = code;
    }
    page[2] = test.secondLink;
    page[3] = test.secondReturn;
    std::wstring text;
    FormatBackstack({.Ebp = base, .Eip = code}, text);
    // Semicolons stand between the frames, so there is one frame more than there are semicolons.
    EXPECT_EQ(std::ranges::count(text, L';') + 1, test.frames) << test.what;
  }
}

TEST(Backstack, TheLibrarysFunctionsStandInTheChainOfFrames) {
  const void* const outer = __builtin_frame_address(0);
  const void* between = nullptr;
  // The first word of a frame is the caller's frame address. The lambda thus records the frame of
  // the library function that called it, and that one must link straight back to this test.
  // Library code built without frame pointers would break the chain.
  RunObserved([&] { between = *static_cast<void* const*>(__builtin_frame_address(0)); }, [] {});
  ASSERT_NE(between, outer);
  EXPECT_EQ(*static_cast<void* const*>(between), outer);
}

}  // namespace
}  // namespace vqsm::test
