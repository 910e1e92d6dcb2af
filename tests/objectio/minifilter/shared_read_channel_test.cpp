#include "objectio/minifilter/shared_read_channel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "objectio/minifilter/device_double.h"
#include "objectio/minifilter/minifilter_connection.h"
#include "objectio/minifilter/shared_view.h"
#include "records/hive/hive_db_manager.h"
#include "support/death.h"
#include "support/export_patch.h"
#include "support/test_folder.h"

namespace vqsm {
namespace {

using test::DeviceDouble;
using test::NumberAt;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SharedChannel : public ::testing::Test {
 protected:
  SharedChannel() {
    SetHostMode(HostMode::Integrated);
    GetSettings().ULFlags = kUlFileRecords;
    GetSettings().HiveLogSize = 0x2000;
  }

  std::vector<uint32_t> HeaderWords() const {
    std::vector<uint32_t> words;
    for (size_t offset = 0; offset <= 48; offset += 4)
      words.push_back(NumberAt(device_.view, offset));
    return words;
  }

  DeviceDouble device_;
  MinifilterSharedReadChannel& channel_ = GetSharedReadChannel();
};

TEST_F(SharedChannel, StaysOffInStandaloneModeAndWithAnOldDriver) {
  SetHostMode(HostMode::Standalone);
  EXPECT_FALSE(channel_.Start());
  EXPECT_EQ(device_.openedName, L"");

  SetHostMode(HostMode::Integrated);
  device_.minor = 79;
  EXPECT_FALSE(channel_.Start());
  EXPECT_EQ(device_.openedName, LR"(\\.\VQPortwardenDev)");
  EXPECT_EQ(channel_.AcquireSlot(1), nullptr);
  channel_.Stop();
  EXPECT_THAT(device_.operations, IsEmpty());
}

TEST_F(SharedChannel, DescribesItsViewToTheDriverOnceUntilItIsStopped) {
  ASSERT_TRUE(channel_.Start());
  EXPECT_FALSE(channel_.Start());
  const uint32_t semaphore = NumberAt(device_.view, 44);
  EXPECT_THAT(HeaderWords(), ElementsAre(0, 10, 0, 0, 0, 0x107000 + 3628, 4096, 4, 0x41000, 0x40000,
                                         0x2000, semaphore, 3628));
  EXPECT_EQ(WaitForSingleObject(ULongToHandle(semaphore), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ULongToHandle(semaphore), 0), DWORD{WAIT_TIMEOUT});
  EXPECT_EQ(channel_.GetAsyncArea().data(),
            device_.SharedData() + DeviceDouble::kSlotsEnd + 0x2000);

  channel_.Stop();
  EXPECT_EQ(channel_.AcquireSlot(1), nullptr);
  GetSettings().ULFlags = 0;
  GetSettings().DisableAsynchScanning = 1;
  ASSERT_TRUE(channel_.Start());
  EXPECT_THAT(HeaderWords(),
              ElementsAre(0, 10, 0, 0, 0, 0x105000, 4096, 4, 0x41000, 0x40000, 0, 0, 0));
  EXPECT_THAT(device_.operations, ElementsAre(10, 11, 10));
}

HiveRuntimeSetting g_lastHiveSetting;

uint32_t VQSM_STDCALL NoteHiveSetting(HiveDatabase*, HiveRuntimeSetting* setting, uint32_t) {
  g_lastHiveSetting = *setting;
  return VQSM_HIVE_OK;
}

TEST_F(SharedChannel, ItsLogAreaMakesTheRecordDatabaseReady) {
  test::CopyIntoFolder(test::DistPath(L"vqhive.dll"), test::TestFolder());
  SetBaseFolder(test::TestFolder());
  const test::ExportPatch patch({{"HIVE_SetRuntimeSetting", test::AsExport(&NoteHiveSetting)}});
  HiveDbManager& hive = GetHiveDbManager();
  ASSERT_TRUE(hive.Initialize());
  ASSERT_FALSE(hive.IsReady());

  ASSERT_TRUE(channel_.Start());
  EXPECT_TRUE(hive.IsReady());
  EXPECT_EQ(g_lastHiveSetting.code, 1U);
  EXPECT_THAT(std::vector(g_lastHiveSetting.arguments, g_lastHiveSetting.arguments + 3),
              ElementsAre(PtrToUlong(device_.SharedData() + DeviceDouble::kSlotsEnd), 0x2000,
                          NumberAt(device_.view, 44)));
  hive.Shutdown();
}

TEST_F(SharedChannel, ARefusalOrSlotsOutsideTheViewFailTheStart) {
  for (const auto& [offset, word] :
       {std::pair(8U, 0U), {20, 0x3000 + 3628 + 1}, {20, 0xFFF00000}}) {
    device_.operations.clear();
    device_.Falsify(10, offset, word);
    EXPECT_FALSE(channel_.Start()) << word;
    EXPECT_FALSE(channel_.IsMapped());
    EXPECT_THAT(device_.operations, ElementsAre(10, 11));
  }

  device_.changeReply = nullptr;
  GetSettings().HiveLogSize = 0xFFF00000;
  EXPECT_FALSE(channel_.Start());
}

TEST_F(SharedChannel, AreasThatAreOutOfPlaceAreDropped) {
  constexpr uint32_t kDataSize = 0x107000 + 3628;
  const struct {
    size_t field;
    uint32_t offset;
    size_t logSize;
    size_t asyncSize;
  } cases[] = {
      {24, DeviceDouble::kSlotsEnd, 0x2000, 3628},
      {24, DeviceDouble::kSlotsEnd - 1, 0, 3628},
      {24, kDataSize - 0x2001, 0x2000, 3628},
      {24, kDataSize - 0x2000, 0, 3628},
      {24, 0xFFFFF000, 0, 3628},
      {28, kDataSize - 3628, 0x2000, 3628},
      {28, kDataSize - 3627, 0x2000, 0},
      {28, 0xFFFFFF00, 0x2000, 0},
  };
  GetMinifilterConnection().OpenDevice();
  for (const auto& [field, offset, logSize, asyncSize] : cases) {
    device_.Falsify(10, field, offset);
    MinifilterSharedView view;
    ASSERT_TRUE(view.Share());
    EXPECT_EQ(view.LogArea().size(), logSize) << offset;
    EXPECT_EQ(view.AsyncArea().size(), asyncSize) << offset;
  }
}

TEST_F(SharedChannel, HandsOutEachOfItsFourSlotsOnce) {
  ASSERT_TRUE(channel_.Start());
  std::byte* first = device_.SharedData() + DeviceDouble::kFirstSlotOffset;
  EXPECT_EQ(channel_.AcquireSlot(0x41001), nullptr);
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(channel_.AcquireSlot(0x41000), first + i * 0x41000);
    EXPECT_EQ(channel_.GetSlotIndex(first + i * 0x41000), i);
  }
  EXPECT_EQ(channel_.AcquireSlot(1), nullptr);
  EXPECT_EQ(channel_.GetSlotIndex(first + 1), std::nullopt);

  channel_.ReleaseSlot(first + 0x41000);
  EXPECT_CRITICAL_ERROR(channel_.GetSlotIndex(first + 0x41000));
  EXPECT_CRITICAL_ERROR(channel_.ReleaseSlot(first + 1));
  EXPECT_EQ(channel_.AcquireSlot(1), first + 0x41000);
}

TEST_F(SharedChannel, NoTwoThreadsHoldOneSlot) {
  ASSERT_TRUE(channel_.Start());
  std::atomic<int> holders[4] = {};
  std::atomic<int> clashes = 0;
  std::vector<std::jthread> threads(8);
  for (std::jthread& thread : threads) {
    thread = std::jthread([&] {
      for (int round = 0; round < 20'000; ++round) {
        const std::byte* slot = channel_.AcquireSlot(1);
        if (!slot) continue;
        std::atomic<int>& count = holders[channel_.GetSlotIndex(slot).value()];
        clashes += count++;
        --count;
        channel_.ReleaseSlot(slot);
      }
    });
  }
  threads.clear();
  EXPECT_EQ(clashes, 0);
}

}  // namespace
}  // namespace vqsm
