#include "objectio/minifilter/minifilter_file_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>

#include "host/settings/environment.h"
#include "objectio/minifilter/device_double.h"
#include "objectio/minifilter/minifilter_connection.h"
#include "objectio/minifilter/minifilter_file_handle.h"
#include "objectio/minifilter/shared_read_channel.h"

namespace vqsm {
namespace {

using namespace std::string_literals;
using test::DeviceDouble;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DriverReader : public ::testing::Test {
 protected:
  DriverReader() {
    SetHostMode(HostMode::Integrated);
    GetMinifilterConnection().OpenDevice();
    device_.file.resize(1'000'003);
    for (char& byte : device_.file) byte = static_cast<char>(random_());
  }

  static std::shared_ptr<MinifilterFileContext> NewContext() {
    return std::make_shared<MinifilterFileContext>(
        MinifilterFileContext{.fileId = DeviceDouble::kFileId, .sizeClass = 200});
  }

  static std::optional<std::string> ReadAt(CXiolib_callback_handle& handle, size_t offset,
                                           size_t size) {
    std::string bytes(size, '\0');
    if (!handle.Seek(offset, SeekOrigin::Begin)) return std::nullopt;
    const auto read = handle.Read(std::as_writable_bytes(std::span(bytes)));
    return read ? std::optional(bytes.substr(0, *read)) : std::nullopt;
  }

  void ExpectRandomReadsToMatchTheFile() {
    MinifilterFileHandle handle(this, context_);
    ASSERT_TRUE(handle.Reopen(VQSM_XIO_MODE_READ));
    device_.operations.clear();
    for (int round = 0; round < 100; ++round) {
      const size_t offset = round == 0 ? device_.file.size() - 5 : random_() % device_.file.size();
      const size_t size = random_() % 70'000;
      ASSERT_TRUE(ReadAt(handle, offset, size) == device_.file.substr(offset, size)) << offset;
    }
    EXPECT_LE(device_.operations.size(), 16U) << "the cache keeps what was read";
  }

  /// A buffer with room in front for the driver's reply.
  std::span<std::byte> Buffer() { return std::span(memory_).subspan(28); }

  std::mt19937 random_{7};
  DeviceDouble device_;
  std::shared_ptr<MinifilterFileContext> context_ = NewContext();
  CMinifilterFileReader reader_{*context_};
  std::array<std::byte, 28 + 512> memory_{};
};

TEST_F(DriverReader, ServesTheCacheWithAndWithoutTheChannel) {
  for (const uint32_t operation : {5, 12}) {
    ASSERT_TRUE(operation == 5 || GetSharedReadChannel().Start());
    for (const auto& [sectorSize, sizeClass] : {std::pair(0, 127), {4096, 128}}) {
      device_.sectorSize = sectorSize;
      context_->sizeClass = sizeClass;
      ExpectRandomReadsToMatchTheFile();
      // Two small blocks and their extra sectors fit a slot, and so does one large block.
      EXPECT_THAT(device_.operations, Each(operation));
      EXPECT_EQ(context_->wasReadShared, operation == 12);
    }
  }
}

TEST_F(DriverReader, AFifthOpenFileReadsWithoutASlot) {
  ASSERT_TRUE(GetSharedReadChannel().Start());
  device_.operations.clear();
  std::vector<std::unique_ptr<MinifilterFileHandle>> handles;
  const auto open = [&] {
    handles.push_back(std::make_unique<MinifilterFileHandle>(this, NewContext()));
    EXPECT_TRUE(handles.back()->Reopen(VQSM_XIO_MODE_READ));
    EXPECT_EQ(ReadAt(*handles.back(), 10, 10), device_.file.substr(10, 10));
  };
  for (int i = 0; i < 5; ++i) open();
  handles[2]->Close();
  open();
  EXPECT_THAT(device_.operations, ElementsAre(1, 12, 1, 12, 1, 12, 1, 12, 1, 5, 1, 12));
}

TEST_F(DriverReader, IsFoundByItsNameThroughTheFileCallbacks) {
  device_.file = "0123456789";
  CallbackIdRegistry ids;
  CXiolibCallbackList list(ids);
  const XioFileCallbacks& io = CXiolibCallbackList::Callbacks();
  const wchar_t name[] = L"no such file";
  const uint32_t registered = list.Append(std::make_shared<MinifilterFileHandle>(name, context_));

  uint32_t id = 0;
  uint32_t count = 0;
  ASSERT_TRUE(io.Open(&id, name, 1, VQSM_XIO_MODE_READ, 0, 0));
  ASSERT_TRUE(io.Open(&id, name, 1, VQSM_XIO_MODE_READ_WRITE, 0, 0));
  EXPECT_EQ(id, registered);
  EXPECT_TRUE(context_->isWritable);
  EXPECT_TRUE(io.Seek64(id, 2, VQSM_XIO_SEEK_END));
  EXPECT_TRUE(io.Write(id, "abcd", 4, &count));
  EXPECT_EQ(device_.file, "01234567abcd");
  EXPECT_TRUE(io.GetSize32(id, &count));
  EXPECT_EQ(count, 12U);
  EXPECT_TRUE(io.SetSize64(id, 9));
  EXPECT_EQ(ReadAt(*list.FindById(id), 5, 100), "567a");

  EXPECT_TRUE(io.Close(id));
  EXPECT_FALSE(context_->isOpen);
  EXPECT_FALSE(io.GetSize32(id, &count));

  device_.Falsify(1, 20, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(io.Open(&id, name, 1, VQSM_XIO_MODE_READ, 0, 0));
  device_.changeReply = nullptr;
  EXPECT_FALSE(io.Open(&id, name, 1, VQSM_XIO_MODE_READ, 0, 0)) << "the context was dropped";
}

TEST_F(DriverReader, AsksForTheAccessOfTheModeAndBoundsWhatTheDriverReports) {
  ASSERT_TRUE(context_->Open(false));
  EXPECT_EQ(device_.lastRequest.substr(8), std::string(12, '\0').append("\1\0\0\0", 4));
  EXPECT_EQ(reader_.GetSectorSize(), 512U);
  device_.Falsify(1, 32, 0x80000000);
  ASSERT_TRUE(context_->Open(true));
  EXPECT_EQ(test::NumberAt(device_.lastRequest, 20), 2U);
  EXPECT_EQ(reader_.GetSize(), 0x7FFFFFFFFFFFFFFFU);
  device_.Falsify(1, 24, 0x80000000);
  EXPECT_FALSE(context_->Open(false));
}

TEST_F(DriverReader, AWrongReplyFailsTheOperationAndMovesNothing) {
  ASSERT_TRUE(GetSharedReadChannel().Start());
  ASSERT_TRUE(context_->Open(true));
  const std::span slot(reader_.AcquireBuffer(512), 512);
  const std::map<uint32_t, std::function<bool()>> attempt = {
      {4, [&] { return reader_.SetEndOfFile(1024); }},
      {5, [&] { return reader_.Read(Buffer()).has_value(); }},
      {6, [&] { return reader_.Write(Buffer()).has_value(); }},
      {12, [&] { return reader_.Read(slot).has_value(); }},
  };
  const struct {
    uint32_t operation;
    size_t offset;
    uint32_t word;
  } cases[] = {{5, 8, 0},   {5, 20, 5}, {5, 24, 513}, {12, 8, 0},   {12, 20, 5}, {12, 24, 513},
               {12, 28, 0}, {6, 8, 0},  {6, 20, 5},   {6, 24, 513}, {4, 8, 0},   {4, 20, 5}};
  for (const auto& [operation, offset, word] : cases) {
    SCOPED_TRACE(::testing::Message() << "operation " << operation << ", word at " << offset);
    device_.Falsify(operation, offset, word);
    context_->driverError = false;
    EXPECT_FALSE(attempt.at(operation)());
    EXPECT_EQ(device_.operations.back(), operation);
    EXPECT_EQ(reader_.GetPosition(), 0U);
    EXPECT_EQ(context_->driverError, operation == 4 || operation == 6);
  }
}

TEST_F(DriverReader, RefusesWithoutAskingTheDriver) {
  EXPECT_FALSE(reader_.Seek(0, SeekOrigin::Begin));
  EXPECT_FALSE(reader_.Write(Buffer()));
  ASSERT_TRUE(context_->Open(true));
  EXPECT_FALSE(reader_.Seek(0x7FFFFFFF, SeekOrigin::Begin));
  EXPECT_FALSE(reader_.Seek(1'000'004, SeekOrigin::End));
  EXPECT_FALSE(reader_.SetEndOfFile(0x7FFFFFFF));
  EXPECT_FALSE(reader_.SetEndOfFile(-1));
  EXPECT_EQ(reader_.Write({}), 0U);
  ASSERT_TRUE(reader_.Seek(3, SeekOrigin::End));
  EXPECT_EQ(reader_.GetPosition(), 1'000'000U);
  EXPECT_FALSE(reader_.Read(Buffer())) << "not on a sector";

  ASSERT_TRUE(reader_.Seek(0, SeekOrigin::Begin));
  context_->stamp = 0;
  bool allowDoubling = true;
  EXPECT_FALSE(reader_.Read(Buffer()));
  EXPECT_FALSE(reader_.Write(Buffer()));
  EXPECT_FALSE(reader_.SetEndOfFile(1));
  EXPECT_EQ(reader_.GetPreferredBlockSize(allowDoubling), 4096U);
  EXPECT_FALSE(MinifilterFileHandle(this, context_).Reopen(VQSM_XIO_MODE_READ));
  EXPECT_THAT(device_.operations, ElementsAre(1));
}

TEST_F(DriverReader, OnlyANewEnoughDriverGetsGuardAndFileRequests) {
  MinifilterConnection& connection = GetMinifilterConnection();
  connection.SendObjectGuard(ObjectGuardPhase::After, 0x0807060504030201);
  EXPECT_EQ(device_.lastRequest, "\1\0\0\0\1\2\3\4\5\6\7\10"s.append(12, '\0'));

  device_.lastRequest.clear();
  device_.major = 4;
  CloseMinifilterConnection();
  ASSERT_NE(connection.OpenDevice(), nullptr);
  connection.SendObjectGuard(ObjectGuardPhase::Before, 1);
  EXPECT_FALSE(context_->Open(false));
  EXPECT_THAT(device_.lastRequest, IsEmpty());
}

}  // namespace
}  // namespace vqsm
