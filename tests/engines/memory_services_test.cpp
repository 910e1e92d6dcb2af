/*
 * Calls the host's memory services from inside an engine's memory scan, with a child process as
 * the target. InMemoryScan scripts ZNA_ScanMemory so that the test's body runs while the scan is
 * under way, and the body passes callbacks that either collect records in a map or stop at the
 * first one.
 */
#include <map>

#include "engines/engine_fixture.h"
#include "support/memory_scan.h"

namespace vqsm::test {
namespace {

using ::testing::EndsWith;

class MemoryServicesSerial : public EngineTest {
 protected:
  // The surrogate processes run the copied server, and Windows does not delete a file that is in
  // use, so they are ended first.
  ~MemoryServicesSerial() override {
    EndSurrogatesOf(server_);
    DeleteFileW(server_.c_str());
  }

  /// Runs `body` inside the engine's memory scan.
  void InMemoryScan(const std::function<void(const ZnaHostServices&)>& body) {
    ScriptableEngine engine(TestFolder());
    engine.On<ZNA_ScanMemory_t>("ZNA_ScanMemory", [&](uint32_t, uint32_t contextId) {
      body(engine.Services());
      // Returning the id lets the 77 checked below prove that the script ran and that its answer
      // came back.
      return contextId;
    });
    Plugin plugin;
    ASSERT_TRUE(Start(plugin, engine));
    EXPECT_EQ(plugin.ScanMemory(0, 77), 77U);
  }

  const std::wstring server_ = CopyIntoFolder(DistPath(L"VQMemCOMServer32.dll"), TestBinaryPath());
  const MarkerProcess child_{"Needle"};
};

uint32_t CollectProcess(const ZnaProcessRecord* process, void* paths) {
  (*static_cast<std::map<uint32_t, std::string>*>(paths))[process->processId] = process->imagePath;
  // Anything but 0 asks for the next record.
  return 1;
}

uint32_t CollectRegion(const ZnaRegionRecord* region, void* regions) {
  (*static_cast<std::map<uint64_t, ZnaRegionRecord>*>(regions))[region->baseAddress] = *region;
  return 1;
}

template <typename Record>
uint32_t CountAndStop(const Record*, void* count) {
  // Returning 0 ends the enumeration, so a call adds at most one to the count.
  ++*static_cast<int*>(count);
  return 0;
}

TEST_F(MemoryServicesSerial, AnEngineFindsAProcessItsRegionAndTheMarker) {
  InMemoryScan([&](const ZnaHostServices& host) {
    std::map<uint32_t, std::string> paths;
    EXPECT_TRUE(host.enumerateProcesses(CollectProcess, &paths));
    // The host's own process is left out of the list.
    EXPECT_FALSE(paths.contains(GetCurrentProcessId()));
    EXPECT_THAT(paths[child_.Id()], EndsWith("\\marker_process.exe"));

    std::map<uint64_t, ZnaRegionRecord> regions;
    EXPECT_TRUE(host.enumerateProcessRegionsForTask(child_.Id(), CollectRegion, &regions, 0));
    const uint32_t page = child_.PageAddress();
    EXPECT_THAT(regions[page], ::testing::FieldsAre(0, 0x100, 0, page, 4096, PAGE_READONLY, 0, page,
                                                    ::testing::_, MEM_COMMIT, MEM_PRIVATE));

    std::string text(6, '\0');
    uint32_t count = 0;
    // The marker fills the last six bytes of the page, at offset 4090, so the read ends exactly at
    // the page's end.
    EXPECT_TRUE(host.readProcessMemory(child_.Id(), page + 4096 - 6, text.data(), 6, 0, &count));
    EXPECT_EQ(text.substr(0, count), "Needle");
    EXPECT_FALSE(host.readProcessMemory(child_.Id(), page, nullptr, 6, 0, &count));
    EXPECT_FALSE(host.enumerateProcesses(nullptr, nullptr));

    int calls = 0;
    EXPECT_TRUE(host.enumerateProcesses2(CountAndStop, &calls));
    EXPECT_TRUE(host.enumerateProcessRegions(child_.Id(), CountAndStop, &calls));
    EXPECT_FALSE(host.enumerateProcessRegions(0, CountAndStop, &calls));
    // Both enumerations that were stopped early count as successful and add one each; process 0
    // adds nothing.
    EXPECT_EQ(calls, 2);

    const RegisteredContext registered(host_, context_);
    // With a registered context the task decides, and here it declines the process.
    task_.wantsProcesses = false;
    EXPECT_FALSE(
        host.enumerateProcessRegionsForTask(child_.Id(), CountAndStop, &calls, registered.Id()));
  });
}

}  // namespace
}  // namespace vqsm::test
