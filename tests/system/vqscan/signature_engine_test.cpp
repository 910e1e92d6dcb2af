// The stand-in engine behind the built library, with the disk's faults made to order.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <random>
#include <string>

#include "support/disk_image.h"
#include "support/host.h"
#include "support/import_patch.h"
#include "system/vqscan/samples.h"

namespace vqsm::test {
namespace {

/// The engine reads in blocks of this size.
constexpr size_t kBlock = 64 * 1024;

// The generator is static with a fixed seed, so a run repeats the same bytes, while each call
// continues the sequence and gets different ones. A size of 0 gives an empty string.
std::string Noise(size_t size) {
  static std::mt19937 random(1);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Gives each test a started host with the signature engine. The signatures and the engine's record
// have to be in place before Start().
class SignatureEngine : public testing::Test {
 protected:
  SignatureEngine() {
    CopyIntoFolder(DistPath(L"signatures.txt"), TestHost::BaseFolder());
    host_.AddEngineRecord({}, DistPath(L"signature_engine.dll"));
    host_.Start();
  }

  /// The result code of the one detection that is expected.
  uint32_t ResultOf(const OnDemandScan& scan) {
    const TaskLog log = host_.Scan(scan);
    EXPECT_EQ(log.detections.size(), 1u);
    // A failed EXPECT does not end the function, so an empty list must be caught here before
    // front() is called.
    return log.detections.empty() ? 0 : log.detections.front().details.resultCode;
  }

  TestHost host_;
  const std::wstring file_ = TestHost::Files(L"file.bin");
};

TEST_F(SignatureEngine, FindsAPatternWhereverAReadEnds) {
  // One more than the length, so that the split runs from 0 bytes of the standard string before
  // the block's end to all of them. With before = 3, three bytes lie in the first block and the
  // rest in the second.
  const size_t overlaps = kStandardString.size() + 1;
  for (size_t before = 0; before < overlaps; ++before) {
    const std::string head = Noise(kBlock - before);
    const std::wstring name = TestHost::Files(std::to_wstring(before));
    WriteTestFile(name + L".longest", head + kStandardString);
    WriteTestFile(name + L".shorter", head + kSample + Noise(kBlock));
    // Lacks the last byte and must not be found, which is why only two of the three files per
    // round are counted below.
    WriteTestFile(name + L".partial", head + kSample.substr(0, kSample.size() - 1));
  }
  const TaskLog log = host_.Scan({.target = TestHost::Files()});
  EXPECT_EQ(log.detections.size(), 2 * overlaps);
  EXPECT_EQ(log.Totals().failures, 0u);
}

TEST_F(SignatureEngine, CutsEveryOccurrenceOutOfALargeFile) {
  std::string infected;
  std::string cleaned;
  // Covers neighbours without a gap, patterns near a block's end, and a stretch of 200 blocks, or
  // 12.5 MiB. Only the gap of 1 is odd, so the standard string occurs once and the sample five
  // times.
  for (const size_t gap : {size_t{0}, size_t{0}, kBlock - 100, size_t{1}, 200 * kBlock, kBlock}) {
    const std::string harmless = Noise(gap);
    infected += harmless + (gap % 2 == 0 ? kSample : kStandardString);
    cleaned += harmless;
  }
  // Cutting the inner one out makes another.
  infected += kSample.substr(0, 9) + kSample + kSample.substr(9);
  WriteTestFile(file_, infected);

  EXPECT_EQ(ResultOf({.target = file_, .action = VQSM_ACTION_CLEAN}), VQSM_RESULT_DISINFECTED);
  // Compared inside EXPECT_TRUE, since a failing EXPECT_EQ would print both strings with their
  // megabytes.
  EXPECT_TRUE(ReadTestFile(file_) == cleaned);
}

BOOL WINAPI WriteOnlyTheFirstBlocks(HANDLE file, const void* bytes, DWORD size, DWORD* written,
                                    OVERLAPPED* at) {
  // Without an OVERLAPPED the write goes to the file pointer; moving that by 0 from the current
  // position just returns it.
  const DWORD offset = at ? at->Offset : SetFilePointer(file, 0, nullptr, FILE_CURRENT);
  // A write may end exactly at 196608, three blocks in; one that reaches a byte further fails as
  // on a full disk.
  if (offset + size <= 3 * kBlock) return WriteFile(file, bytes, size, written, at);
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

TEST_F(SignatureEngine, LeavesAFileAsItWasWhenItsRestCannotBeWritten) {
  // Cutting the sample out moves six blocks forward, so writing fails after the first three have
  // already changed. The engine then has to put those back, and the result says reported, not
  // disinfected.
  const std::string infected = "head" + kSample + Noise(6 * kBlock);
  WriteTestFile(file_, infected);
  const ImportPatch fullDisk(host_.Module(), "WriteFile", &WriteOnlyTheFirstBlocks);

  EXPECT_EQ(ResultOf({.target = file_, .action = VQSM_ACTION_CLEAN}), VQSM_RESULT_REPORTED);
  EXPECT_TRUE(ReadTestFile(file_) == infected);
}

TEST_F(SignatureEngine, DisinfectsBootRecordsWithoutMovingAByte) {
  constexpr size_t kOffset = 100;
  std::string infected = Noise(4 * 512).replace(kOffset, kSample.size(), kSample);
  // Overwrites the sample with as many zeros, because code and tables in a boot record must keep
  // their offsets. The copy is needed since replace() changes the string it is called on.
  const std::string cleaned =
      std::string(infected).replace(kOffset, kSample.size(), kSample.size(), '\0');
  DiskImages disks(host_.Module());
  const struct {
    const char* device;
    const wchar_t* target;
    uint32_t reported;
    uint32_t disinfected;
  } records[] = {{"D:", L"D:", 220, 221}, {"PHYSICALDRIVE1", L"MBR (0x81)", 260, 261}};

  for (const auto& record : records) {
    disks.Add(record.device, infected);
    // The first scan has no action and must leave the disk alone; the second uses the same target
    // with cleaning and has to return the other code.
    OnDemandScan scan{.target = record.target, .flags = VQSM_SCAN_BOOT_RECORDS};
    EXPECT_EQ(ResultOf(scan), record.reported);
    EXPECT_EQ(disks.Content(record.device), infected);
    scan.action = VQSM_ACTION_CLEAN;
    EXPECT_EQ(ResultOf(scan), record.disinfected);
    EXPECT_EQ(disks.Content(record.device), cleaned);
  }
}

}  // namespace
}  // namespace vqsm::test
