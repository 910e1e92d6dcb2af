// The library goes away: freed and loaded again many times, freed without having been
// uninitialised, and with a process that exits.
#include <atomic>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>

#include "support/archives.h"
#include "support/death.h"
#include "support/import_patch.h"
#include "support/process_heap.h"
#include "support/test_signal.h"
#include "system/robustness/stress_host.h"

namespace vqsm::test {
namespace {

constexpr uint32_t kHostExitCode = 42;

bool IsLibraryLoaded() { return GetModuleHandleW(L"VQSM32S.dll") != nullptr; }

size_t CountFreeTlsSlots() {
  std::vector<DWORD> slots;
  for (DWORD slot; (slot = TlsAlloc()) != TLS_OUT_OF_INDEXES;) slots.push_back(slot);
  for (const DWORD slot : slots) TlsFree(slot);
  return slots.size();
}

struct Resources {
  size_t handles = CountHandles();
  size_t freeTlsSlots = CountFreeTlsSlots();
  size_t heapBytes = HeapBytesInUse();
};

class Unloading : public testing::TestWithParam<Road> {
 protected:
  /// New to the database each time, so that each scan asks the service.
  void WriteNewFiles() {
    const std::string own = std::to_string(++scans_);
    WriteFiles({{L"clean.exe", own + kHealthy},
                {L"infected.exe", own + kInfected},
                {L"box.zip", Pack(ArchiveKind::Zip, {{"in.exe", own + own + kInfected}})}});
  }

  void StartAndScan(StressHost& host) {
    WriteNewFiles();
    host.StartOn(GetParam());
    const TaskLog log = host.Scan({TestHost::Files(), VQSM_ACTION_DELETE, /*archives=*/true});
    EXPECT_TRUE(EndedOnce(log));
    EXPECT_THAT(Findings(log),
                testing::UnorderedElementsAre("infected.exe: 202", R"(box.zip\in.exe: 200)"));
  }

  void LoadScanAndFree(uint32_t times) {
    for (uint32_t i = 0; i < times && !HasFailure(); ++i) {
      {
        StressHost host;
        StartAndScan(host);
      }
      EXPECT_FALSE(IsLibraryLoaded());
    }
  }

  uint32_t scans_ = 0;
};

TEST_P(Unloading, ManyLivesLeaveNothingBehind) {
  LoadScanAndFree(1);
  // What the partners' own run times lose at each unloading is not the library's.
  std::vector<HeldLibrary> partners = HoldPartners();
  LoadScanAndFree(4);
  const Resources before;
  const uint32_t lives = Rounds(GetParam() == Road::Pool ? 100 : 20, 200);
  LoadScanAndFree(lives);
  const Resources after;

  std::cout << "after " << lives << " lives: handles " << before.handles << " to " << after.handles
            << ", free slots " << before.freeTlsSlots << " to " << after.freeTlsSlots << ", heap "
            << before.heapBytes << " to " << after.heapBytes << std::endl;
  // The system's pool has a varying number of threads, each with a little of its own; and the
  // compiler's run time loses a few bytes for each of its locks.
  EXPECT_LT(after.handles, before.handles + lives / 4);
  EXPECT_EQ(after.freeTlsSlots, before.freeTlsSlots);
  EXPECT_LT(after.heapBytes, before.heapBytes + 0x4000 + lives * 128);
  partners.clear();
  for (const wchar_t* name : {L"xio4av.dll", L"engine0.dll", L"engine1.dll"}) {
    EXPECT_EQ(GetModuleHandleW(name), nullptr) << ToUtf8(name);
  }
}

TEST_P(Unloading, AHostMayFreeItWithoutUninitialising) {
  const auto freeAndExit = [this] {
    StressHost host;
    StartAndScan(host);
    FreeLibrary(host.Module());
    EXPECT_FALSE(IsLibraryLoaded());
    std::exit(HasFailure() ? 1 : kHostExitCode);
  };
  EXPECT_EXIT_CODE(freeAndExit(), kHostExitCode);
}

TEST_P(Unloading, AHostMayExitWithoutUninitialising) {
  const auto scanAndExit = [this] {
    StressHost host;
    StartAndScan(host);
    std::exit(HasFailure() ? 1 : kHostExitCode);
  };
  EXPECT_EXIT_CODE(scanAndExit(), kHostExitCode);
}

TEST_P(Unloading, AHostMayExitInTheMiddleOfAScan) {
  const auto exitWhileScanning = [this] {
    const Signal inEngine;
    StressHost host;
    host.onRead = [&](const std::string&) {
      inEngine.Set();
      Sleep(INFINITE);
    };
    const std::jthread scanner([&] { StartAndScan(host); });
    ExitProcess(inEngine.Wait() ? kHostExitCode : 1);
  };
  EXPECT_EXIT_CODE(exitWhileScanning(), kHostExitCode);
}

/// Holds up each thread of the reputation client after it has handed its answer over, when it has
/// yet to return through the library. Unlike the threads that scan, it has opened no file.
class SlowCallbacks {
 public:
  explicit SlowCallbacks(HMODULE module)
      : create_(module, "CreateFileW", &Create), signal_(module, "SetEvent", &SignalAndLinger) {}

  static inline std::atomic<int> heldUp;
  static inline std::atomic<int> lingering;
  static inline std::atomic<int> stranded;

 private:
  static HANDLE WINAPI Create(const wchar_t* path, DWORD access, DWORD share,
                              SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                              HANDLE model) {
    scans_ = true;
    return CreateFileW(path, access, share, security, disposition, flags, model);
  }

  static BOOL WINAPI SignalAndLinger(HANDLE event) {
    if (scans_) return SetEvent(event);
    ++heldUp;
    ++lingering;
    const BOOL set = SetEvent(event);
    Sleep(2000);
    const bool gone = !IsLibraryLoaded();
    stranded += gone;
    --lingering;
    if (gone) ExitThread(0);
    return set;
  }

  static inline thread_local bool scans_ = false;
  ImportPatch<decltype(Create)> create_;
  ImportPatch<decltype(SignalAndLinger)> signal_;
};

class UnloadingWithReputation : public Unloading {};

TEST_P(UnloadingWithReputation, ItStaysUntilTheClientsThreadHasLeftIt) {
  {
    StressHost host;
    const SlowCallbacks slow(host.Module());
    StartAndScan(host);
  }
  EXPECT_FALSE(IsLibraryLoaded());
  while (SlowCallbacks::lingering != 0) Sleep(10);
  EXPECT_GT(SlowCallbacks::heldUp, 0);
  EXPECT_EQ(SlowCallbacks::stranded, 0);
}

INSTANTIATE_TEST_SUITE_P(, Unloading, testing::Values(Road::Pool, Road::Reputation, Road::Batches),
                         testing::PrintToStringParamName());
INSTANTIATE_TEST_SUITE_P(, UnloadingWithReputation,
                         testing::Values(Road::Reputation, Road::Batches),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace vqsm::test
