// Boot sectors and master boot records, on drives that are image files.

#include "support/disk_image.h"
#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::EndsWith;

/// Two sectors, of which the first begins with `code`.
std::string Disk(const std::string& code) {
  // `code` may have at most 512 bytes, since the unsigned subtraction would wrap beyond that. For
  // "boot", 508 dots fill up the first sector, and with the second the image has 1024 bytes.
  return code + std::string(512 - code.size(), '.') + std::string(512, '2');
}

// Both engines answer with the same handler, so calls to the wrong one would show in its count.
// The member initializers run before the constructor's body, so the second engine and the disk
// images are in place when the host starts.
class BootRecords : public ActionsTest {
 protected:
  BootRecords() {
    for (ScriptableEngine* engine : {&engine_, &alternate_}) {
      engine->On<ZNA_ScanBootBlock_t>("ZNA_ScanBootBlock", [this, engine](auto... arguments) {
        return ScanBootBlock(*engine, arguments...);
      });
    }
    host_.Start();
  }

  // Reads the sector through the host's own service and returns false only if that fails. An
  // infected sector is first reported as not cleaned. A curable one is then overwritten, and the
  // second message carries the result of that write, so a refused write is not claimed as a cure.
  bool ScanBootBlock(ScriptableEngine& engine, uint32_t drive, uint32_t target, uint32_t,
                     uint32_t disinfect, uint32_t contextId) const {
    const auto transfer = engine.Services().readWriteBootSector;
    std::string sector(512, '\0');
    if (!transfer(drive, target, /*write=*/false, sector.data())) return false;
    if (!sector.starts_with(kVirus)) return true;
    Say(contextId, /*cleaned=*/false);
    sector = Disk("boot");
    if (disinfect && curable_) Say(contextId, transfer(drive, target, true, sector.data()));
    return true;
  }

  TaskLog ScanRecord(const wchar_t* target, uint32_t action, uint32_t selector = 0) const {
    return host_.Scan({.target = target,
                       .action = action,
                       .flags = VQSM_SCAN_BOOT_RECORDS,
                       .engineSelector = selector});
  }

  /// Would find the same as the file engine, but is of a kind that boot records never meet.
  ScriptableEngine& alternate_ =
      host_.AddEngine({.id = 2, .kind = VQSM_ENGINE_KIND_ALTERNATE_FILE});
  DiskImages disks_{host_.Module()};
  bool curable_ = true;
};

// Each expected code is the file code plus the record's offset: a refused deletion, 205, becomes
// 225 for C: and 265 for the master boot record. The curing case must stay last, because it leaves
// nothing for later cases to find; the scan after the loop relies on that.
TEST_F(BootRecords, AreReportedOrDisinfectedButNeverDeleted) {
  const struct {
    const wchar_t* target;
    const char* device;
    uint32_t offset;
    uint32_t kindBit;
    uint32_t eventKind;
  } records[] = {{L"C:", "C:", 20, 2, 3}, {L"MBR (0x81)", "PHYSICALDRIVE1", 60, 4, 4}};
  const struct {
    uint32_t action;
    bool curable;
    uint32_t code;
  } cases[] = {{VQSM_ACTION_NONE, true, 200},   {VQSM_ACTION_REPORT_ONLY, true, 200},
               {VQSM_ACTION_DELETE, true, 205}, {VQSM_ACTION_RENAME, true, 205},
               {VQSM_ACTION_CLEAN, false, 205}, {VQSM_ACTION_CLEAN, true, 201}};
  disks_.Add("PHYSICALDRIVE0", Disk(kVirus));
  for (const auto& [target, device, offset, kindBit, eventKind] : records) {
    disks_.Add(device, Disk(kVirus));
    for (const auto& [action, curable, code] : cases) {
      SCOPED_TRACE(testing::Message() << device << ", action " << action);
      curable_ = curable;
      const bool cured = code == 201;
      const TaskLog log = ScanRecord(target, action);
      ASSERT_EQ(log.order, "SREF");
      EXPECT_THAT(Findings(log),
                  ElementsAre(ToUtf8(target) + ": " + std::to_string(code + offset)));
      EXPECT_EQ(log.detections[0].details.objectWord & 7, kindBit);
      EXPECT_EQ(log.Totals().objectKind, eventKind);
      EXPECT_EQ(CountsOf(log), (Counts{1, cured, 0, 0, 0}));
      EXPECT_EQ(disks_.Content(device), Disk(cured ? "boot" : kVirus));
    }
    EXPECT_EQ(ScanRecord(target, VQSM_ACTION_CLEAN).order, "SEF");
  }
  // This disk was infected throughout but was never a target, so it must be unchanged.
  EXPECT_EQ(disks_.Content("PHYSICALDRIVE0"), Disk(kVirus));
}

// The drive's letter and colon are the first two characters of the test folder's path. Only the
// second disk is infected, hence the single finding of 200 + 60.
TEST_F(BootRecords, OfAFoldersDriveAndOfEveryDiskComeBeforeItsFiles) {
  const std::string drive = ToUtf8(TestFolder().substr(0, 2));
  disks_.Add(drive, Disk("boot"));
  disks_.Add("PHYSICALDRIVE0", Disk("boot"));
  disks_.Add("PHYSICALDRIVE1", Disk(kVirus));
  WriteFiles({{L"a.txt", kHealthy}});
  const TaskLog log = ScanRecord(TestHost::Files().c_str(), VQSM_ACTION_NONE);
  EXPECT_THAT(log.EventNames(), ElementsAre(drive, "MBR (0x80)", "MBR (0x81)", EndsWith("A.TXT")));
  EXPECT_THAT(Findings(log), ElementsAre("MBR (0x81): 260"));
}

// The image has fewer than 512 bytes, so no whole sector can be read. The scan still ends in the
// usual order, with one failure and no detection.
TEST_F(BootRecords, OneThatCannotBeReadMeetsNoEngineAndIsAFailure) {
  disks_.Add("C:", "shorter than a sector");
  const TaskLog log = ScanRecord(L"C:", VQSM_ACTION_CLEAN);
  EXPECT_EQ(log.order, "SEF");
  EXPECT_EQ(CountsOf(log), (Counts{0, 0, 0, 0, 1}));
  EXPECT_EQ(engine_.CountOf("ZNA_ScanBootBlock"), 0u);
}

// Selector 2 names the alternate engine and 3 names none that was added; neither lets a boot
// record reach an engine.
TEST_F(BootRecords, MeetOnlyTheFileEngineThatTheSelectorAllows) {
  disks_.Add("C:", Disk(kVirus));
  const struct {
    uint32_t selector;
    const char* order;
  } cases[] = {{0, "SREF"}, {1, "SREF"}, {2, "SEF"}, {3, "SEF"}};
  for (const auto& [selector, order] : cases) {
    SCOPED_TRACE(selector);
    // The counts below are for one scan, so calls from the previous selector must go.
    engine_.ForgetCalls();
    EXPECT_EQ(ScanRecord(L"C:", VQSM_ACTION_NONE, selector).order, order);
    EXPECT_EQ(engine_.CountOf("ZNA_ScanBootBlock"), selector <= 1 ? 1u : 0u);
    EXPECT_EQ(alternate_.CountOf("ZNA_ScanBootBlock"), 0u);
  }
}

}  // namespace
}  // namespace vqsm::test
