// The system-scan engine asks for a memory scan, which the catalogue engine makes through the
// host services and the real COM server.

#include "support/memory_scan.h"

#include "support/export_patch.h"
#include "system/side_scans/requesting_engine.h"

namespace vqsm::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

// Follows a memory scan from the system-scan engine's request, through the catalogue engine's
// script, back to the result callback. The script looks for a child process that holds a marker,
// searches its regions and reports a detection for the context id it was given. What the two
// engines saw is then compared: the records told to the requester, the regions that held the
// marker, and the server's registration during and after the scan. A test sets its features and
// replaces or removes the server's file before the scan that is to notice it.
constexpr std::string_view kMarker = "NeedleOfTheCatalogEngine7";
constexpr wchar_t kClassKey[] = L"CLSID\\{600B52DC-DE32-41FF-A823-59337575B865}";
constexpr const wchar_t* kRegisteredKeys[] = {kClassKey,
                                              L"AppID\\{600B52DC-DE32-41FF-A823-59337575B865}",
                                              L"Interface\\{F144FC2A-12C9-40D8-A41E-FE514F2E6300}",
                                              L"TypeLib\\{4DD459A2-8448-49BB-8959-B1F77987C304}"};
// Bits of the setting "AdvFeatureControl".
constexpr uint32_t kOfferMemoryScan = 0x1;
constexpr uint32_t kSweepProcessIds = 0x40;

/// Empty while the server is not registered.
std::wstring RegisteredServer() {
  // Zeroed, so that a failed query leaves an empty string to return.
  wchar_t path[MAX_PATH] = {};
  // In bytes, as the registry call wants it, not in characters.
  DWORD size = sizeof(path);
  RegGetValueW(HKEY_CLASSES_ROOT, (kClassKey + std::wstring(L"\\InProcServer32")).c_str(), nullptr,
               RRF_RT_REG_SZ, nullptr, path, &size);
  return path;
}

/// Hands a record to the callable that `context` points to.
template <typename Record, typename Visit>
uint32_t VQSM_CDECL Forward(const Record* record, void* context) {
  // `Visit` must be the exact type of the callable, since the cast from `void*` cannot check it. A
  // visitor's `true` becomes 1 and goes on, its `false` becomes 0 and stops.
  return (*static_cast<Visit*>(context))(*record);
}

class MemoryScanSerial : public testing::Test {
 protected:
  MemoryScanSerial() {
    catalog_.On<ZNA_ScanMemory_t>("ZNA_ScanMemory", [this](uint32_t, uint32_t contextId) {
      // Read while the scan runs, because the registration is gone again by the time the requester
      // has its results.
      serverDuringScan_ = RegisteredServer();
      SearchProcesses(contextId);
    });
  }
  ~MemoryScanSerial() override {
    // The surrogates go first: Windows does not delete a DLL that a process still has loaded.
    EndSurrogatesOf(server_);
    DeleteFileW(server_.c_str());
    for (const wchar_t* key : kRegisteredKeys) RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
  }

  void Start(uint32_t features = kOfferMemoryScan) {
    host_.Set("AdvFeatureControl", features);
    host_.Start();
  }

  /// Stops at the child: other tests' processes come and go, and a whole sweep takes long.
  void SearchProcesses(uint32_t contextId) {
    auto visit = [&](const ZnaProcessRecord& process) {
      // The library is expected to leave its own process out of the list.
      EXPECT_NE(process.processId, GetCurrentProcessId());
      if (process.processId != child_.Id()) return true;
      EXPECT_THAT(process.imagePath, testing::EndsWith("\\marker_process.exe"));
      SearchRegions(process.processId, contextId);
      return false;
    };
    // Stopping early at the child still counts as success.
    EXPECT_TRUE(catalog_.Services().enumerateProcesses(&Forward<ZnaProcessRecord, decltype(visit)>,
                                                       &visit));
  }

  void SearchRegions(uint32_t processId, uint32_t contextId) {
    const ZnaHostServices& services = catalog_.Services();
    auto visit = [&](const ZnaRegionRecord& region) {
      // Free and reserved memory cannot be read, and images and mapped files are passed over; the
      // marker's page is private.
      if (region.state != MEM_COMMIT || region.type != MEM_PRIVATE) return true;
      std::string bytes(region.regionSize, '\0');
      uint32_t count = 0;
      services.readProcessMemory(processId, region.baseAddress, bytes.data(), bytes.size(), true,
                                 &count);
      // Searches just the bytes that were read. As `count` starts at 0, a read that delivers
      // nothing cannot match.
      if (bytes.substr(0, count).find(kMarker) != std::string::npos) holders_.push_back(region);
      return true;
    };
    // One test scans several times, and each scan must count its own regions.
    holders_.clear();
    const bool wanted = services.enumerateProcessRegionsForTask(
        processId, &Forward<ZnaRegionRecord, decltype(visit)>, &visit, contextId);
    if (wanted && !holders_.empty()) catalog_.Detect(contextId, "Test.Resident");
  }

  // Runs one memory scan. Event 3000 puts the child's process id to the system engine, and event
  // 1000 brings the detection, its name between two \x01 characters. The registration must be gone
  // afterwards.
  void ExpectMarkerFound(uint16_t regionType) {
    EXPECT_THAT(system_.ScanMemory(), ElementsAre(Told{3000, 0, child_.Id(), ""},
                                                  Told{1000, 1, 0, "\x01Test.Resident\x01"}));
    ASSERT_EQ(holders_.size(), 1u);
    EXPECT_EQ(holders_[0].baseAddress, child_.PageAddress());
    EXPECT_EQ(holders_[0].protection, DWORD{PAGE_READONLY});
    EXPECT_EQ(holders_[0].regionType, regionType);
    EXPECT_EQ(RegisteredServer(), L"");
  }

  // The order of these members matters: `catalog_` and `system_` add their engines to `host_`
  // while they are initialised, so it must come before them.
  const std::wstring server_ = CopyIntoFolder(DistPath(L"VQMemCOMServer32.dll"), TestBinaryPath());
  const MarkerProcess child_{kMarker};
  std::wstring serverDuringScan_;
  std::vector<ZnaRegionRecord> holders_;
  TestHost host_;
  ScriptableEngine& catalog_ = host_.AddEngine({.id = VQSM_ENGINE_ID_CATALOG});
  RequestingEngine system_{host_};
};

// The memory scan is nested in the scan of a file. Its detection goes to the requester's callback,
// so the file's own log stays "SEF", without an "R".
TEST_F(MemoryScanSerial, FromInsideAScanFindsAMarkerWhileTheServerIsRegistered) {
  system_.Engine().On<ZNASE_ScanFile_t>(
      "ZNASE_ScanFile", [&](const ZnaseScanFileParams*) { ExpectMarkerFound(0x100); });
  Start();
  WriteTestFile(host_.Files(L"a.exe"), "content");

  const TaskLog log =
      host_.Scan({.target = host_.Files(L"a.exe"), .flags = VQSM_SCAN_SYSTEM_ENGINES});
  EXPECT_EQ(log.order, "SEF");
  EXPECT_EQ(serverDuringScan_, server_);
  // A visitor that stops at once is no failure in itself, as `SearchProcesses` shows. The false
  // result therefore means that the service refuses once the scan is over.
  auto never = [](const ZnaProcessRecord&) { return false; };
  EXPECT_FALSE(
      catalog_.Services().enumerateProcesses(&Forward<ZnaProcessRecord, decltype(never)>, &never));
}

TEST_F(MemoryScanSerial, SweepsProcessIdsAndLetsTheSystemEngineDeclineAProcess) {
  Start(kOfferMemoryScan | kSweepProcessIds);
  ExpectMarkerFound(0x100);
  const Told asked{3000, 0, child_.Id(), ""};
  const Told found{1000, 1, 0, "\x01Test.Resident\x01"};
  // Only a zero declines.
  const struct {
    uint32_t answer;
    std::vector<Told> told;
  } cases[] = {
      {0, {asked}}, {1, {asked, found}}, {2, {asked, found}}, {UINT32_MAX, {asked, found}}};
  for (const auto& each : cases) {
    // 2 and `UINT32_MAX` would expose a comparison with exactly 1 or a signed test.
    system_.answer = each.answer;
    EXPECT_EQ(system_.ScanMemory(), each.told) << each.answer;
  }
}

TEST_F(MemoryScanSerial, WithoutTheServerOnlyTheErrorLogHearsOfIt) {
  ASSERT_TRUE(DeleteFileW(server_.c_str()));
  Start();
  EXPECT_THAT(system_.ScanMemory(), IsEmpty());
  EXPECT_EQ(catalog_.CountOf("ZNA_ScanMemory"), 0u);
  // Loading an engine has made its folder the current one.
  EXPECT_THAT(ReadTraceMessages(host_.BaseFolder() + L"\\vqmem.log"),
              Contains(StartsWith(L"CoCreateInstance: 8")));
}

// Stores TRUE and returns it too, so that the call both succeeds and says yes.
BOOL WINAPI AlwaysWow64(HANDLE, BOOL* answer) { return *answer = TRUE; }

TEST_F(MemoryScanSerial, UnderWow64UsesThe64BitServer) {
  // This Wine has one registry view and one surrogate, which will run the 32-bit server under the
  // other's name.
  const std::wstring server64 = CopyIntoFolder(server_, TestBinaryPath(), L"VQMemCOMServer64.dll");
  {
    // The patch covers just the start, yet the later scan uses the other server: the choice is
    // made while the library starts.
    const ExportPatch probe({{"IsWow64Process", AsExport(&AlwaysWow64)}}, host_.Module());
    Start();
  }
  ExpectMarkerFound(0x101);
  EXPECT_EQ(serverDuringScan_, server64);
  // The fixture's destructor cleans up after `server_` alone, so this copy's surrogate must be
  // ended here before its file can go.
  EXPECT_EQ(EndSurrogatesOf(server64), 1);
  DeleteFileW(server64.c_str());
}

// An engine added without the catalogue's id does not stand in for it: the request returns with no
// result, and that engine is not called.
TEST(MemoryScan, DoesNothingWithoutTheCatalogEngine) {
  TestHost host;
  const ScriptableEngine& other = host.AddEngine();
  RequestingEngine system(host);
  host.Set("AdvFeatureControl", kOfferMemoryScan);
  host.Start();
  EXPECT_THAT(system.ScanMemory(), IsEmpty());
  EXPECT_EQ(other.CountOf("ZNA_ScanMemory"), 0u);
}

}  // namespace
}  // namespace vqsm::test
