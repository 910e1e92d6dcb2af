// The client against the stand-in server, in the system's surrogate.

#include <atomic>
#include <optional>
#include <thread>

#include "memscan/mem_scan_fixture.h"

namespace vqsm {
namespace {

using enum MemScanResult;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::Field;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr std::string_view kMarker = "NeedleOfTheMemoryScan42";
constexpr uint32_t kPageSize = test::MarkerProcess::kPageSize;

class RealServerSerial : public MemScanTest {
 protected:
  ~RealServerSerial() override {
    test::EndSurrogatesOf(server_);
    DeleteFileW(server_.c_str());
  }

  /// What could be read; none when the read fails.
  static std::optional<std::string> Read(uint32_t processId, uint64_t address, size_t size,
                                         bool allowPartial) {
    std::string bytes(size, '\0');
    uint64_t count = 0;
    const MemScanResult result =
        MemScanReadMemory(MemScanScope::Current(), processId, address,
                          std::as_writable_bytes(std::span(bytes)), allowPartial, count);
    if (result != Ok) return std::nullopt;
    return bytes.substr(0, count);
  }

  const std::wstring server_ =
      test::CopyIntoFolder(test::DistPath(L"VQMemCOMServer32.dll"), test::TestBinaryPath());
};

TEST_F(RealServerSerial, RunsInAnotherProcessAndIsRegisteredOnlyDuringTheScan) {
  EnableDebugLog();
  {
    const MemScanScope scan({});
    ASSERT_TRUE(scan);
    EXPECT_TRUE(KeyExists(kClassKey));
  }
  EXPECT_FALSE(KeyExists(kClassKey));
  EXPECT_EQ(test::EndSurrogatesOf(server_), 1);
  EXPECT_THAT(ErrorMessages(), IsEmpty());
  EXPECT_THAT(DebugMessages(),
              ElementsAre(L"---[ BEGIN TRACE LOG ]---", L"Init with MEMTYPE_LIVE",
                          L"RegisterCOMServer: Starting", L"RegisterCOMServer: Done",
                          L"RegisterTypeLib: Starting", L"RegisterTypeLib: Mode: 0",
                          L"RegisterTypeLib: Done", L"Using 32bit COM Server", L"Init Successful",
                          L"---[  END TRACE LOG  ]---"));
}

TEST_F(RealServerSerial, ListsAChildFromTheSnapshotAndBySweeping) {
  const test::MarkerProcess child(kMarker);
  for (const uint32_t flags : {0u, kMemScanSweepProcessIds}) {
    SCOPED_TRACE(flags);
    const MemScanScope scan({.flags = flags});
    MemScanProcess found;
    const auto findChild = [&](const MemScanProcess& process) {
      found = process;
      return process.processId == child.Id() ? MemScanStep::Stop : MemScanStep::Continue;
    };
    ASSERT_EQ(MemScanEnumProcesses(MemScanScope::Current(), findChild), Ok);
    EXPECT_THAT(found,
                FieldsAre(child.Id(), "marker_process.exe", EndsWith("\\marker_process.exe")));
  }

  const MemScanScope scan({});
  std::vector<MemScanProcess> all;
  EXPECT_EQ(MemScanEnumProcesses(MemScanScope::Current(), CollectInto(all)), Ok);
  EXPECT_THAT(all, Contains(Field(&MemScanProcess::processId, GetCurrentProcessId())).Times(1));
}

TEST_F(RealServerSerial, WalksTheRegionsOfAChildAndFindsItsMarker) {
  const test::MarkerProcess child(kMarker);
  const MemScanScope scan({});
  uint64_t expectedBase = 0;
  std::vector<MemScanRegion> holders;
  const auto search = [&](const MemScanRegion& region) {
    EXPECT_EQ(region.baseAddress, std::exchange(expectedBase, region.baseAddress + region.size));
    if (region.state != MEM_COMMIT || region.type != MEM_PRIVATE) return MemScanStep::Continue;
    const auto bytes = Read(child.Id(), region.baseAddress, region.size, true);
    if (bytes && bytes->find(kMarker) != std::string::npos) holders.push_back(region);
    return MemScanStep::Continue;
  };
  ASSERT_EQ(MemScanEnumRegions(MemScanScope::Current(), child.Id(), search), Ok);

  EXPECT_GE(expectedBase, 0x7FFE0000u);
  EXPECT_THAT(holders,
              ElementsAre(FieldsAre(false, child.PageAddress(), kPageSize, PAGE_READONLY,
                                    child.PageAddress(), PAGE_NOACCESS, MEM_COMMIT, MEM_PRIVATE)));
}

TEST_F(RealServerSerial, ReadsUpToAnUnreadablePageOnlyWhenAllowed) {
  const test::MarkerProcess child(kMarker);
  const MemScanScope scan({});
  const uint64_t marker = child.PageAddress() + kPageSize - kMarker.size();
  EXPECT_EQ(Read(child.Id(), marker, kMarker.size(), false), kMarker);
  EXPECT_EQ(Read(child.Id(), marker, 100, true), kMarker);
  EXPECT_EQ(Read(child.Id(), marker, 100, false), std::nullopt);
  EXPECT_EQ(Read(child.Id(), marker + kMarker.size(), 100, true), std::nullopt);
  EXPECT_EQ(Read(child.Id(), marker + (1ull << 32), kMarker.size(), true), std::nullopt);
}

TEST_F(RealServerSerial, AServerThatDiesFailsEveryWalk) {
  const MemScanScope scan({.flags = kMemScanSweepProcessIds});
  ASSERT_EQ(test::EndSurrogatesOf(server_), 1);
  std::vector<MemScanProcess> processes;
  std::vector<MemScanRegion> regions;
  EXPECT_EQ(MemScanEnumProcesses(MemScanScope::Current(), CollectInto(processes)), NoServer);
  EXPECT_EQ(MemScanEnumProcesses(nullptr, CollectInto(processes)), SnapshotFailed);
  EXPECT_EQ(MemScanEnumRegions(nullptr, GetCurrentProcessId(), CollectInto(regions)),
            OpenProcessFailed);
}

TEST_F(RealServerSerial, ConcurrentScansTakeTurns) {
  const test::MarkerProcess child(kMarker);
  std::atomic<int> running = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      const MemScanScope scan({});
      EXPECT_EQ(++running, 1);
      EXPECT_THAT(Read(child.Id(), child.PageAddress(), kPageSize, false).value_or(""),
                  EndsWith(std::string(kMarker)));
      --running;
    });
  }
  threads.clear();
  EXPECT_FALSE(KeyExists(kClassKey));
}

TEST_F(RealServerSerial, AMissingServerGivesItsCodeAndAnErrorLine) {
  ASSERT_TRUE(DeleteFileW(server_.c_str()));
  std::unique_ptr<MemScanHandle> handle;
  EXPECT_EQ(MemScanInitialize({}, handle), ServerUnavailable);
  EXPECT_FALSE(handle);
  EXPECT_THAT(ErrorMessages(), ElementsAre(StartsWith(L"CoCreateInstance: 8")));
  EXPECT_TRUE(KeyExists(kClassKey));
}

}  // namespace
}  // namespace vqsm
