/*
 * Checks the functions through which an engine reads and writes sectors, using disk images instead
 * of real drives. Drive 2 is the volume C:, while 0x80 and 0x81 are the two physical disks, the
 * second with sectors of 4096 bytes. Each sector is filled with its own character, so the buffer's
 * content tells which sector was reached. Within a test the buffer and the images carry over from
 * one call to the next, so the order of the calls matters. The last test goes through a plugin
 * instead and checks what the engine is told about a drive.
 */
#include "engines/sector_access.h"

#include <array>

#include "engines/engine_fixture.h"
#include "support/disk_image.h"

namespace vqsm::test {
namespace {

/// 32 sectors, filled with 'A', 'B', 'C' and so on.
std::string Lettered(size_t sectorSize = 512) {
  std::string image;
  // Runs on past 'Z' up to code 96 (65 + 31), so that all 32 sectors differ.
  for (char letter = 'A'; letter < 'A' + 32; ++letter) image.append(sectorSize, letter);
  return image;
}

class SectorAccess : public EngineTest {
 protected:
  SectorAccess() {
    disks_.Add("C:", Lettered());
    disks_.Add("PHYSICALDRIVE0", Lettered());
    disks_.Add("PHYSICALDRIVE1", Lettered(4096), 4096);
  }

  /// What the buffer holds after 512 bytes of that letter, and no more, were read into it.
  static std::string OneSectorOf(char letter) {
    return std::string(512, letter) + std::string(4096 - 512, '?');
  }

  DiskImages disks_;
  // Room for one large sector. No sector contains '?', so a byte that was not written to stays
  // recognisable.
  std::string buffer_ = std::string(4096, '?');
};

TEST_F(SectorAccess, AddressesNameTheRightSector) {
  // Volumes count from A as 0, which makes C: drive 2; sector 3 counted from 0 holds 'D'.
  EXPECT_TRUE(HostReadWriteSectorLBA(2, 3, false, buffer_.data(), 512));
  EXPECT_EQ(buffer_, OneSectorOf('D'));
  // Two heads and four sectors a track: (2 * 2 + 1) * 4 + 3 - 1.
  EXPECT_TRUE(HostReadWriteSectorCHS(0x80, 1, 2, 3, false, buffer_.data(), 512));
  EXPECT_EQ(buffer_, OneSectorOf('A' + 22));

  // Writes the sector just read to sector 1: (0 * 2 + 0) * 4 + 2 - 1. The comparison covers the
  // whole image, so a stray write elsewhere would show.
  EXPECT_TRUE(HostReadWriteSectorCHS(0x80, 0, 0, 2, true, buffer_.data(), 512));
  EXPECT_EQ(disks_.Content("PHYSICALDRIVE0"), Lettered().replace(512, 512, 512, 'A' + 22));
  EXPECT_TRUE(HostReadWriteBootSector(2, VQSM_BOOT_TARGET_VOLUME, true, buffer_.data()));
  EXPECT_EQ(disks_.Content("C:"), Lettered().replace(0, 512, 512, 'A' + 22));
}

TEST_F(SectorAccess, LargeSectorsNeverExceedTheEnginesBuffer) {
  // Here the caller gives a length, and 512 is too short for a sector of 4096. The boot sector
  // call below has no length and must stop after 512 bytes by itself.
  EXPECT_FALSE(HostReadWriteSectorCHS(0x81, 0, 0, 1, false, buffer_.data(), 512));
  EXPECT_TRUE(HostReadWriteBootSector(0x81, VQSM_BOOT_TARGET_MBR, false, buffer_.data()));
  EXPECT_EQ(buffer_, OneSectorOf('A'));

  buffer_ = OneSectorOf('z');
  // Only the first 512 bytes may change. The other 3584 must still be 'A' on the disk, and the '?'
  // bytes from the buffer must not get there.
  EXPECT_TRUE(HostReadWriteBootSector(0x81, VQSM_BOOT_TARGET_MBR, true, buffer_.data()));
  EXPECT_TRUE(HostReadWriteSectorCHS(0x81, 0, 0, 1, false, buffer_.data(), 4096));
  EXPECT_EQ(buffer_, std::string(512, 'z') + std::string(4096 - 512, 'A'));
}

TEST_F(SectorAccess, BadWritesAreRefusedAndChangeNothing) {
  void* data = buffer_.data();
  EXPECT_FALSE(HostReadWriteSectorLBA(2, 0, true, data, 4096));
  EXPECT_FALSE(HostReadWriteSectorLBA(2, 0, true, nullptr, 512));
  // Drive 0x80 is refused by sector number and drive 2 by cylinder, head and sector, though each
  // works the other way round.
  EXPECT_FALSE(HostReadWriteSectorLBA(0x80, 0, true, data, 512));
  EXPECT_FALSE(HostReadWriteSectorCHS(2, 0, 0, 1, true, data, 512));
  EXPECT_FALSE(HostReadWriteSectorCHS(0x80, 1, 0, 0, true, data, 512));
  EXPECT_FALSE(HostReadWriteSectorCHS(0x80, 0, 0, 2, true, data, 511));
  EXPECT_FALSE(HostReadWriteBootSector(0x80, 3, true, data));
  EXPECT_FALSE(HostReadWriteBootSector(2, VQSM_BOOT_TARGET_MBR, true, data));
  EXPECT_FALSE(HostGetDriveGeometry(2, nullptr));
  // These would be sector 0 if the offset had 32 bits.
  EXPECT_FALSE(HostReadWriteSectorLBA(2, 1 << 23, false, data, 512));
  // Sector 2^23 starts at byte 2^32, and head 2^31 with four sectors a track starts at sector
  // 2^33.
  EXPECT_FALSE(HostReadWriteSectorCHS(0x80, 0, 1U << 31, 1, false, data, 512));
  EXPECT_EQ(disks_.Content("C:"), Lettered());
  EXPECT_EQ(disks_.Content("PHYSICALDRIVE0"), Lettered());
}

TEST_F(SectorAccess, ABootRecordMustBeWholeToBeReadable) {
  // One byte short of a sector.
  disks_.Add("D:", std::string(511, 'x'));
  EXPECT_TRUE(CheckBootSectorReadable('C', TargetKind::BootSector));
  EXPECT_TRUE(CheckBootSectorReadable(0x81, TargetKind::MasterBootRecord));
  EXPECT_FALSE(CheckBootSectorReadable('D', TargetKind::BootSector));
  EXPECT_FALSE(CheckBootSectorReadable(0x82, TargetKind::MasterBootRecord));
}

TEST_F(SectorAccess, TheEngineIsToldTheDriveItsSectorSizeAndWhetherToDisinfect) {
  ScriptableEngine engine(TestFolder());
  std::array<uint32_t, 4> seen{};
  engine.On<ZNA_ScanBootBlock_t>(
      "ZNA_ScanBootBlock",
      [&](uint32_t drive, uint32_t target, uint32_t size, uint32_t clean, uint32_t id) {
        seen = {drive, target, size, clean};
        // Detect adds 1 if the id is accepted, so 41 shows both a valid id and that the engine's
        // return value is passed on unchanged.
        return engine.Detect(id, "Boot") + 40;
      });
  Plugin plugin;
  ASSERT_TRUE(Start(plugin, engine));
  EXPECT_EQ(plugin.ScanBootSector(context_, 'E', TargetKind::BootSector), 41U);
  // The fixture adds no E:, and the engine is still told 512 bytes.
  EXPECT_THAT(seen, ::testing::ElementsAre(4, 2, 512, 0));
  task_.action = ActionCode::Clean;
  plugin.ScanBootSector(context_, 0x81, TargetKind::MasterBootRecord);
  EXPECT_THAT(seen, ::testing::ElementsAre(0x81, 1, 4096, 1));
}

}  // namespace
}  // namespace vqsm::test
