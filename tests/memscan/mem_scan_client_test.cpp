// The client against a scripted server.

#include <thread>

#include "memscan/mem_scan_fixture.h"
#include "memscan/scripted_server.h"
#include "support/thread_token.h"

namespace vqsm {
namespace {

using enum MemScanResult;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::IsSupersetOf;
using testing::SizeIs;
using testing::StartsWith;

constexpr uint32_t kTarget = 8;

using test::IsImpersonating;

bool IsInApartment() {
  APTTYPE type;
  APTTYPEQUALIFIER qualifier;
  return SUCCEEDED(CoGetApartmentType(&type, &qualifier));
}

class MemScanClientSerial : public MemScanTest {
 protected:
  MemScanClientSerial() { server_.processes[kTarget] = {L"C:\\a\\target.exe"}; }
  ~MemScanClientSerial() override {
    EXPECT_THAT(server_.openHandles, IsEmpty());
    EXPECT_EQ(server_.references, 0);
    EXPECT_FALSE(IsInApartment());
  }

  /// Closed to a thread that impersonates.
  static HRESULT WINAPI CreateScriptedServer(REFCLSID, IUnknown*, DWORD context, REFIID,
                                             void** object) {
    context_ = context;
    if (IsImpersonating()) return E_ACCESSDENIED;
    server_.AddRef();
    *object = &server_;
    return S_OK;
  }

  static inline ScriptedServer server_;
  static inline DWORD context_ = 0;
  std::vector<MemScanProcess> processes_;
  std::vector<MemScanRegion> regions_;

 private:
  const test::ImportPatch<decltype(CoCreateInstance)> creation_{"CoCreateInstance",
                                                                &CreateScriptedServer};
};

TEST_F(MemScanClientSerial, FailsOutsideAScanAndOnOtherThreads) {
  const auto expectNoServer = [this] {
    const MemScanHandle* handle = MemScanScope::Current();
    uint64_t count = 1;
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(MemScanEnumProcesses(handle, CollectInto(processes_)), NoServer);
    EXPECT_EQ(MemScanEnumRegions(handle, kTarget, CollectInto(regions_)), NoServer);
    EXPECT_EQ(MemScanReadMemory(handle, kTarget, 0, {}, true, count), NoServer);
    EXPECT_EQ(count, 0u);
  };
  expectNoServer();
  {
    const MemScanScope scan({});
    std::jthread(expectNoServer).join();
    EXPECT_FALSE(MemScanScope({})) << "a scan inside a scan";
    EXPECT_EQ(MemScanEnumProcesses(MemScanScope::Current(), CollectInto(processes_)), Ok);
  }
  expectNoServer();
}

TEST_F(MemScanClientSerial, EachFailedStartHasItsCodeAndLine) {
  std::unique_ptr<MemScanHandle> handle;
  EXPECT_EQ(MemScanInitialize({.memoryType = 1}, handle), MemScanResult{2});
  EXPECT_EQ(test::ReadTestFile(InFolder(L"vqmem.log")), "\xFF\xFE");
  EXPECT_FALSE(KeyExists(kClassKey));

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(MemScanInitialize({}, handle), MemScanResult{100});
  EXPECT_TRUE(IsInApartment());
  CoUninitialize();

  server_.failingMethod = "AcquireDebugPrivileges";
  EXPECT_EQ(MemScanInitialize({}, handle), MemScanResult{3});
  EXPECT_FALSE(handle);
  EXPECT_THAT(ErrorMessages(),
              ElementsAre(StartsWith(L"CoInitialize: 80010106 GetLastError: "),
                          StartsWith(L"AquireDebugPrivileges: 80004005 GetLastError: ")));
  EXPECT_FALSE(MemScanScope({}));
}

TEST_F(MemScanClientSerial, StartsAndStopsAsTheProcessWhenTheUserIsRefused) {
  static constexpr auto refuseTheUser = [](HKEY key, LPCWSTR name, DWORD, LPWSTR, DWORD, REGSAM,
                                           LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD)
                                            WINAPI -> LSTATUS {
    return IsImpersonating() ? ERROR_ACCESS_DENIED : RegCreateKeyW(key, name, result);
  };
  const test::ImportPatch<decltype(RegCreateKeyExW)> registry("RegCreateKeyExW", refuseTheUser);
  static bool stoppedAsUser = true;
  const test::ImportPatch<decltype(CoUninitialize)> stop("CoUninitialize", []() WINAPI {
    stoppedAsUser = IsImpersonating();
    test::RealFunction<decltype(CoUninitialize)>(L"ole32", "CoUninitialize")();
  });

  ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
  {
    const MemScanScope scan({});
    EXPECT_TRUE(scan);
    EXPECT_TRUE(IsImpersonating());
  }
  EXPECT_FALSE(stoppedAsUser);
  EXPECT_TRUE(IsImpersonating());
  EXPECT_THAT(ErrorMessages(),
              ElementsAre(L"RegisterCOMServer: Reg CLSID: 5", L"RegisterCOM: Failed",
                          StartsWith(L"CoCreateInstance: 80070005 GetLastError: ")));
  RevertToSelf();
}

TEST_F(MemScanClientSerial, AsksForThe64BitServerUnderWow64) {
  EXPECT_TRUE(MemScanScope({}));
  EXPECT_EQ(context_, 4u);

  EnableDebugLog();
  g_isWow64 = true;
  const MemScanScope scan({});
  EXPECT_EQ(context_, 0x80004u);
  EXPECT_THAT(DebugMessages(),
              IsSupersetOf({L"RegisterTypeLib: Mode: 1", L"Using 64bit COM Server"}));
  server_.query = [](uint64_t, VQMemRegionRecord&, uint64_t&) { return S_OK; };
  EXPECT_EQ(MemScanEnumRegions(nullptr, kTarget, CollectInto(regions_)), Ok);
  EXPECT_TRUE(regions_.at(0).wow64);
}

TEST_F(MemScanClientSerial, ListsTheSnapshotOrTellsWhatFailed) {
  server_.processes[0] = {L"C:\\the server itself.exe"};
  server_.processes[4] = {};
  const MemScanScope scan({});
  EXPECT_EQ(MemScanEnumProcesses(MemScanScope::Current(), CollectInto(processes_)), Ok);
  EXPECT_THAT(processes_, ElementsAre(FieldsAre(0, "p0", ""), FieldsAre(4, "p4", ""),
                                      FieldsAre(8, "p8", "C:\\a\\target.exe")));

  const struct {
    const char* failing;
    size_t limit;
    uint32_t code;
    size_t reported;
  } cases[] = {{"", 1, 0, 1},
               {"CreateToolhelp32Snapshot", 9, 4, 0},
               {"Process32First", 9, 5, 0},
               {"Process32Next", 9, 5, 1}};
  for (const auto& [failing, limit, code, reported] : cases) {
    SCOPED_TRACE(failing);
    server_.failingMethod = failing;
    processes_.clear();
    EXPECT_EQ(MemScanEnumProcesses(nullptr, CollectInto(processes_, limit)), MemScanResult{code});
    EXPECT_THAT(processes_, SizeIs(reported));
  }
}

TEST_F(MemScanClientSerial, SweepsUntilAWholeBlockOfIdsHasNoLiveProcess) {
  server_.processes[12] = {};
  server_.processes[16] = {L"bare"};
  server_.processes[10000] = {L"C:\\folder\\"};
  server_.processes[20004] = {L"C:\\ended.exe", 0};
  server_.processes[30000] = {L"C:\\beyond.exe"};
  const MemScanScope scan({.flags = 1});
  EXPECT_EQ(MemScanEnumProcesses(MemScanScope::Current(), CollectInto(processes_)), Ok);
  EXPECT_THAT(processes_, ElementsAre(FieldsAre(8, "target.exe", "C:\\a\\target.exe"),
                                      FieldsAre(12, "vqmem_provided_path", "vqmem_provided_path"),
                                      FieldsAre(16, "bare", "bare"),
                                      FieldsAre(10000, "C:\\folder\\", "C:\\folder\\")));
  EXPECT_EQ(server_.lastOpenedId, 29996u);
  EXPECT_THAT(server_.accessMasks, ElementsAre(0x400));
}

TEST_F(MemScanClientSerial, ARegionWalkEndsWhateverTheServerAnswers) {
  constexpr uint64_t kStep = 1ull << 32;
  const struct {
    const char* name;
    uint64_t regular;  ///< So many regions come before the answer below.
    HRESULT status;
    uint64_t returned, base, size;
    uint32_t code;
    size_t reported;
  } cases[] = {
      {"the end", 5000, S_FALSE, 48, 0, 0, 0, 5000},
      {"no bytes", 2, S_OK, 0, 0, 0, 0, 2},
      {"no bytes at first", 0, S_OK, 0, 0, 0, 7, 0},
      {"failure at first", 0, E_FAIL, 48, 0, 0, 7, 0},
      {"failure later", 2, E_FAIL, 48, 0, 0, 7, 2},
      {"highest address", 2, S_OK, 48, 2 * kStep, UINT64_MAX - 2 * kStep, 0, 3},
      {"wraps", 2, S_OK, 48, 2 * kStep, UINT64_MAX, 0, 3},
      {"empty region", 2, S_OK, 48, 2 * kStep, 0, 0, 3},
      {"goes back", 2, S_OK, 48, 0, kStep, 0, 3},
  };
  const MemScanScope scan({});
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    server_.query = [&](uint64_t address, VQMemRegionRecord& record, uint64_t& returned) {
      record = {.baseAddress = address, .size = kStep};
      if (address < row.regular * kStep) return S_OK;
      record = {.baseAddress = row.base, .size = row.size};
      returned = row.returned;
      return row.status;
    };
    regions_.clear();
    EXPECT_EQ(MemScanEnumRegions(nullptr, kTarget, CollectInto(regions_, 6000)),
              MemScanResult{row.code});
    ASSERT_EQ(regions_.size(), row.reported);
    for (size_t i = 0; i < row.regular; ++i) ASSERT_EQ(regions_[i].baseAddress, i * kStep);

    if (row.reported < 2) continue;
    regions_.clear();
    EXPECT_EQ(MemScanEnumRegions(nullptr, kTarget, CollectInto(regions_, 1)), Ok);
    EXPECT_THAT(regions_, SizeIs(1));
  }
  EXPECT_EQ(MemScanEnumRegions(nullptr, 44, CollectInto(regions_)), MemScanResult{6});
  EXPECT_THAT(server_.accessMasks, ElementsAre(0x1FFFFF));
}

TEST_F(MemScanClientSerial, AReadNeverClaimsOrCopiesMoreThanItGot) {
  const struct {
    ScriptedServer::ReadAnswer answer;
    bool allowPartial;
    uint32_t code;
    size_t copied;
    uint64_t claimed;
  } cases[] = {
      {{TRUE, 100, 100}, false, 0, 100, 100}, {{TRUE, 120, 120}, true, 0, 100, 100},
      {{TRUE, 120, 120}, false, 9, 0, 0},     {{TRUE, 40, 100}, true, 0, 40, 40},
      {{FALSE, 100, 40}, true, 0, 100, 40},   {{FALSE, 100, 40}, false, 8, 0, 0},
      {{FALSE, 100, 0}, true, 8, 0, 0},       {{TRUE, 100, 100, VT_UI4}, true, 8, 0, 0},
  };
  const MemScanScope scan({});
  uint64_t claimed = 0;
  for (const auto& row : cases) {
    SCOPED_TRACE(&row - cases);
    server_.read = row.answer;
    std::string memory(128, '.');
    const auto buffer = std::as_writable_bytes(std::span(memory)).first(100);
    EXPECT_EQ(MemScanReadMemory(nullptr, kTarget, 0, buffer, row.allowPartial, claimed),
              MemScanResult{row.code});
    EXPECT_EQ(memory.find_first_not_of(ScriptedServer::kFill), row.copied);
    EXPECT_EQ(claimed, row.claimed);
  }
  server_.read = {};
  server_.failingMethod = "ReadProcessMemory";
  EXPECT_EQ(MemScanReadMemory(nullptr, kTarget, 0, {}, true, claimed), MemScanResult{8});
  EXPECT_EQ(MemScanReadMemory(nullptr, 44, 0, {}, true, claimed), MemScanResult{6});
}

}  // namespace
}  // namespace vqsm
