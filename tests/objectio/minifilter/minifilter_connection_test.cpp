// Requests on the control device, with a driver that answers each of them after the call that sent
// it has returned.

#include "objectio/minifilter/minifilter_connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "objectio/minifilter/device_double.h"
#include "objectio/minifilter/minifilter_file_context.h"
#include "objectio/minifilter/minifilter_service.h"
#include "objectio/minifilter/shared_read_channel.h"

namespace vqsm {
namespace {

using test::DeviceDouble;
using ::testing::ElementsAre;

using Stamps = std::array<uint64_t, 3>;

std::optional<Stamps> PowerStamps(HANDLE device) {
  const std::optional<MinifilterPowerTimes> times = QueryMinifilterPowerTimes(device);
  if (!times) return std::nullopt;
  return Stamps{times->wakeTime, times->sleepTime, times->currentTime};
}

/// A file context with room in front of its buffer for the driver's reply to a read.
struct ReadingContext {
  std::optional<std::string> ReadAt(uint64_t position) {
    context.position = position;
    const std::optional<uint32_t> count = context.Read(std::span(memory).subspan(28));
    if (!count) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(&memory[28]), *count);
  }

  MinifilterFileContext context{.fileId = DeviceDouble::kFileId};
  std::array<std::byte, 28 + 512> memory{};
};

class LateDriver : public ::testing::Test {
 protected:
  LateDriver() {
    SetHostMode(HostMode::Integrated);
    device_.major = 9;
    device_.minor = 3;
    device_.file = std::string(512, 'a') + std::string(100, 'b');
    device_.answersLate = true;
  }

  DeviceDouble device_;
  MinifilterConnection& connection_ = GetMinifilterConnection();
  ReadingContext reader_;
};

TEST_F(LateDriver, EveryRequestWaitsForItsReply) {
  device_.probeAnswer = 7;
  device_.powerTimes = {10, 20, 30};
  HANDLE device = connection_.OpenDevice();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(GetSettings().minifilterVersion, 0x09030000U);
  EXPECT_EQ(PowerStamps(device), (Stamps{10, 20, 30}));
  EXPECT_EQ(ProbeMinifilterDevice(), 7U);
  ASSERT_NE(connection_.FileAccessDevice(), nullptr);

  MinifilterFileContext& context = reader_.context;
  ASSERT_TRUE(context.Open(true));
  EXPECT_EQ(context.size, 612U);
  EXPECT_EQ(reader_.ReadAt(512), std::string(100, 'b'));
  EXPECT_EQ(context.Write(std::as_bytes(std::span("cd", 2))), 2U);
  EXPECT_EQ(context.size, 614U);
  EXPECT_TRUE(context.SetEndOfFile(513));
  EXPECT_EQ(device_.file, std::string(512, 'a') + 'b');

  ASSERT_TRUE(GetSharedReadChannel().Start());
  MinifilterSharedReadChannel& channel = GetSharedReadChannel();
  const std::span slot(channel.AcquireSlot(1024), 1024);
  context.position = 0;
  EXPECT_EQ(context.ReadShared(*channel.GetSlotIndex(slot.data()), slot), 513U);
  EXPECT_EQ(slot[512], std::byte{'b'});
  channel.ReleaseSlot(slot.data());
  EXPECT_THAT(device_.operations, ElementsAre(1, 5, 6, 4, 10, 12));
}

TEST_F(LateDriver, ARefusedRequestStillFails) {
  GetSettings().SetMinifilterVersion(1, 2, 3);
  device_.refusedCode = IOCTL_PW_GET_VERSION;
  ASSERT_NE(connection_.OpenDevice(), nullptr);
  EXPECT_EQ(GetSettings().minifilterVersion, 0x01020003U);
  EXPECT_EQ(connection_.FileAccessDevice(), nullptr);

  CloseMinifilterConnection();
  device_.refusedCode = 0;
  HANDLE device = connection_.OpenDevice();
  const struct {
    DWORD code;
    std::function<bool()> attempt;
  } cases[] = {
      {IOCTL_PW_PROBE, [] { return ProbeMinifilterDevice().has_value(); }},
      {IOCTL_PW_POWER_TIMES, [&] { return PowerStamps(device).has_value(); }},
      {IOCTL_PW_FILE_ACCESS, [&] { return reader_.context.Open(false); }},
  };
  for (const auto& [code, attempt] : cases) {
    device_.refusedCode = code;
    EXPECT_FALSE(attempt()) << std::hex << code;
    device_.refusedCode = 0;
    EXPECT_TRUE(attempt()) << std::hex << code;
  }
}

TEST_F(LateDriver, ThreadsThatShareTheDeviceEachGetTheirOwnReply) {
  ASSERT_NE(connection_.OpenDevice(), nullptr);
  ASSERT_TRUE(reader_.context.Open(false));
  ReadingContext other;
  other.context = reader_.context;

  // Both are held until the second arrives, which is then answered first.
  device_.lateBatch = 2;
  std::optional<std::string> first;
  std::optional<std::string> second;
  {
    const std::jthread one([&] { first = reader_.ReadAt(0); });
    const std::jthread two([&] { second = other.ReadAt(512); });
  }
  EXPECT_EQ(first, std::string(512, 'a'));
  EXPECT_EQ(second, std::string(100, 'b'));
}

}  // namespace
}  // namespace vqsm
