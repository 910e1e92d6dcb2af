// What a host cannot see of the rootkit pass.

#include <gmock/gmock.h>

#include "engines/nightglass_plugin.h"
#include "objectio/xio_lib.h"
#include "scanner/scanner_manager.h"
#include "support/host.h"
#include "support/recording_connector.h"

namespace vqsm {
namespace {

constexpr uint32_t kHiddenProcess = 0x2;

// Two rootkit engines and a file engine share one manager. The rootkit engines report a scripted
// object, and the connector's events and end statistics show what each pass contributed.
class HiddenObjects : public testing::Test {
 protected:
  HiddenObjects() {
    // The file has to exist on disk, because the file pass scans the same path that the rootkit
    // engines report.
    test::WriteTestFile(path_, "the file on the disk");
    const EngineLoadRecord records[] = {fileEngine_.LoadRecord(1),
                                        first_.LoadRecord(2, VQSM_ENGINE_KIND_ROOTKIT),
                                        second_.LoadRecord(3, VQSM_ENGINE_KIND_ROOTKIT)};
    EXPECT_TRUE(manager_.Initialize() && manager_.LoadEngines(records));
  }
  // The manager lets go of the engines here, while the engine members it was loaded with still
  // exist.
  ~HiddenObjects() override { manager_.Uninitialize(); }

  /// The engine reports one object, of `path_`.
  void Script(test::ScriptableEngine& engine, uint32_t event, uint32_t d) {
    // Event and d are captured by copy because the handler runs during a later Scan, when the
    // arguments of Script are gone.
    engine.On<NG_StartScan_t>(
        "NG_StartScan", [=, this](auto, auto, auto, auto* context, auto, NgScanCallback callback) {
          return callback(event, &kHiddenProcess, nullptr, nullptr, path_.c_str(), d, context);
        });
  }

  // Clears earlier events so that a test sees those of its last scan. The request merely points
  // into target, which therefore has to live until ScanTask returns.
  void Scan(uint32_t flags) {
    connector_.events.clear();
    const std::string target = test::ToUtf8(path_);
    manager_.ScanTask(TaskKind::OnDemand,
                      OnDemandRequest{.targets = {.value = target.data(), .size = target.size()},
                                      .options = {.scanFlags = flags | VQSM_SCAN_ROOTKITS,
                                                  .scanAllFiles = true}});
  }

  const std::wstring path_ = test::TestFolder() + L"\\program.exe";
  test::ScriptableEngine fileEngine_{test::TestFolder()};
  test::ScriptableEngine first_{test::TestFolder(), L"first.dll", test::EngineExports::Rootkit()};
  test::ScriptableEngine second_{test::TestFolder(), L"second.dll", test::EngineExports::Rootkit()};
  test::RecordingConnector connector_;
  CScannerManager manager_{connector_};
};

TEST_F(HiddenObjects, EventsCarryTheEnginesProgressAndTheEndCountsEveryPass) {
  // The low word is the percentage and the high word the hundredths, so MAKELONG(42, 7) comes out
  // as 42 and 7 in the event.
  Script(first_, 3, MAKELONG(42, 7));
  Script(second_, 3, MAKELONG(99, 50));
  Scan(VQSM_SCAN_NO_FILES);
  EXPECT_EQ(connector_.LastEnd().statistics.reportedObjects, 2u);
  EXPECT_EQ(connector_.LastEnd().statistics.countedObjects, 2u);

  Scan(0);
  EXPECT_EQ(connector_.LastEnd().statistics.reportedObjects, 1u);
  EXPECT_EQ(connector_.LastEnd().statistics.countedObjects, 2u);
  std::vector<std::array<uint32_t, 3>> seen;
  for (const ScanEventBlock& event : connector_.events) {
    seen.push_back({event.flags & 0x1, event.percent, event.hundredths});
  }
  // The first two events come from the rootkit engines in load order and carry the flag bit. The
  // last one belongs to the file pass and has neither the bit nor any progress.
  EXPECT_EQ(seen, (decltype(seen){{1, 42, 7}, {1, 99, 50}, {0, 0, 0}}));
}

TEST_F(HiddenObjects, ACopyOfTheNameStillOpensTheDataAndNotTheFile) {
  // For event 4 the last argument is the size of the object's data, here 3 bytes.
  Script(first_, 4, 3);
  first_.Answer("NG_GetObjectData", 0);
  std::vector<std::optional<uint64_t>> sizes;
  fileEngine_.OnScan([&](const test::ScanCall&) {
    // Opens by path alone, with no parent, from inside the file engine's scan. Whatever the
    // library returns for that name is what a real engine would read.
    const FileHandleId file = GetXioLib().OpenFileW(kNoParent, path_.c_str()).value_or(0);
    sizes.push_back(GetXioLib().GetFileSize(file));
    return GetXioLib().CloseFile(file);
  });
  Scan(0);
  // The first size is that of the reported data. The second is the file's own, as "the file on the
  // disk" has 20 characters.
  EXPECT_THAT(sizes, testing::ElementsAre(3u, 20u));
}

TEST_F(HiddenObjects, OnlyAWellFormedItemIsPosted) {
  CPWH_OD_TaskWrap task;
  const ObjectScanRequest request;
  // Each refused item spoils one field, its size or its valid mark, and leaves the rest at the
  // defaults that the accepted item below uses.
  EXPECT_FALSE(CNightglassPlugin::ReportRootkitItem(task, {.size = 20, .request = &request}));
  EXPECT_FALSE(CNightglassPlugin::ReportRootkitItem(task, {.valid = 0, .request = &request}));
  ASSERT_TRUE(CNightglassPlugin::ReportRootkitItem(task, {.request = &request}));
  // The queue holds exactly one entry, so the refused items left nothing behind. An item with
  // nothing set but its request is posted under the name "unknown".
  EXPECT_THAT(task.GetReportQueue(),
              testing::ElementsAre(testing::FieldsAre(0, 1u, "\x01unknown\x01", nullptr)));
}

}  // namespace
}  // namespace vqsm
