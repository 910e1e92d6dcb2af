#include "objectio/block_read_cache.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "objectio/object_access_fixture.h"

namespace vqsm::test {
namespace {

struct ReaderKind {
  const char* name;
  uint32_t sector;
  uint32_t preferred;
  bool likeDriver;  ///< Needs aligned offsets, and overwrites a header in front of the buffer.
  bool lends;       ///< One buffer, which must not be doubled.
};

constexpr ReaderKind kDisk = {"Disk", 512, 4096, false, false};
constexpr uint32_t kHeaderSize = 28;

struct FakeFile {
  std::string bytes;
  std::vector<std::pair<uint64_t, size_t>> reads;
  std::optional<uint64_t> statedSize;
  bool failReads = false;
  int buffersLent = 0;
};

class FakeReader final : public ISourceReader {
 public:
  FakeReader(FakeFile& file, ReaderKind kind) : file_(file), kind_(kind) {}

  bool Close() override { return true; }
  bool Seek(int64_t offset, SeekOrigin) override {
    position_ = static_cast<size_t>(offset);
    return true;
  }
  std::optional<uint64_t> GetPosition() override { return position_; }
  std::optional<uint32_t> Read(std::span<std::byte> buffer) override {
    if (file_.failReads || position_ != AlignOffset(position_)) return std::nullopt;
    if (kind_.lends && (buffer.data() != lent_.data() || buffer.size() > lent_.size())) {
      return std::nullopt;
    }
    if (kind_.likeDriver && !kind_.lends) std::memset(buffer.data() - kHeaderSize, 7, kHeaderSize);
    file_.reads.emplace_back(position_, buffer.size());
    const size_t count = file_.bytes.copy(reinterpret_cast<char*>(buffer.data()), buffer.size(),
                                          std::min(position_, file_.bytes.size()));
    position_ += count;
    return count;
  }
  std::optional<uint32_t> Write(std::span<const std::byte> data) override {
    file_.bytes.resize(std::max(file_.bytes.size(), position_ + data.size()));
    std::memcpy(&file_.bytes[position_], data.data(), data.size());
    return data.size();
  }
  std::optional<uint64_t> GetSize() override {
    return file_.statedSize.value_or(file_.bytes.size());
  }
  bool SetEndOfFile(int64_t size) override {
    file_.bytes.resize(static_cast<size_t>(size));
    return true;
  }
  uint32_t GetReadHeaderSize() const override { return kind_.likeDriver ? kHeaderSize : 0; }
  uint64_t AlignOffset(uint64_t offset) const override {
    return kind_.likeDriver ? offset - offset % kind_.sector : offset;
  }
  uint32_t GetSectorSize() const override { return kind_.sector; }
  HANDLE GetOSHandle() const override { return nullptr; }
  uint32_t GetPreferredBlockSize(bool& allowDoubling) const override {
    allowDoubling = !kind_.lends;
    return kind_.preferred;
  }
  std::byte* AcquireBuffer(uint32_t size) override {
    if (!kind_.lends) return nullptr;
    ++file_.buffersLent;
    lent_.resize(size);
    return lent_.data();
  }
  void ReleaseBuffer(std::byte*) override { --file_.buffersLent; }

 private:
  FakeFile& file_;
  ReaderKind kind_;
  size_t position_ = 0;
  std::vector<std::byte> lent_;
};

std::unique_ptr<CBlockReadCache> Attach(FakeFile& file, ReaderKind kind = kDisk) {
  return CBlockReadCache::Attach(std::make_unique<FakeReader>(file, kind), CacheMode::Cached);
}

std::optional<std::string> ReadAt(CBlockReadCache& cache, uint64_t offset, size_t size) {
  std::string bytes(size, '\0');
  cache.Seek(static_cast<int64_t>(offset), SeekOrigin::Begin);
  const auto read = cache.Read(std::as_writable_bytes(std::span(bytes)));
  if (!read) return std::nullopt;
  bytes.resize(*read);
  return bytes;
}

using testing::ElementsAre;
using testing::Pair;

TEST(BlockReadCache, ReadsEachBlockOnceAndMakesUpTheTail) {
  FakeFile file{RandomBytes(100'000)};
  const auto cache = Attach(file);
  for (int pass = 0; pass < 2; ++pass) {
    ReadAt(*cache, 10, 100);
    ReadAt(*cache, 99'990, 100);
    ReadAt(*cache, 50'000, 100);
    ReadAt(*cache, 42'000, 100);
  }
  EXPECT_THAT(file.reads, ElementsAre(Pair(0, 4608), Pair(100'000 - 4608, 4608), Pair(50'000, 4608),
                                      Pair(42'000, 8000)));

  FakeFile small{RandomBytes(3000)};
  EXPECT_EQ(ReadAt(*Attach(small), 0, 5000), small.bytes);
  EXPECT_THAT(small.reads, ElementsAre(Pair(0, 3000)));
}

TEST(BlockReadCache, EndsAtTheEndAndFailsBeyondIt) {
  FakeFile file{RandomBytes(100)};
  const auto cache = Attach(file);
  EXPECT_EQ(ReadAt(*cache, 100, 1), "");
  EXPECT_EQ(ReadAt(*cache, 101, 1), std::nullopt);
  EXPECT_TRUE(cache->Seek(10, SeekOrigin::End));
  EXPECT_FALSE(cache->Seek(101, SeekOrigin::End));
  EXPECT_FALSE(cache->Seek(INT64_MIN, SeekOrigin::End));
  EXPECT_FALSE(cache->Seek(INT64_MAX, SeekOrigin::Current));
  EXPECT_FALSE(cache->Seek(-1, SeekOrigin::Begin));
  EXPECT_FALSE(cache->Seek(0, SeekOrigin{3}));
  EXPECT_EQ(cache->GetPosition(), 90U);
}

TEST(BlockReadCache, TellsAFailedReadFromAFileThatShrank) {
  FakeFile file{.bytes = RandomBytes(30'000), .statedSize = 50'000};
  const auto cache = Attach(file);
  file.failReads = true;
  EXPECT_EQ(ReadAt(*cache, 0, 50'000), std::nullopt);
  EXPECT_EQ(cache->GetPosition(), 0U);
  file.failReads = false;
  EXPECT_EQ(ReadAt(*cache, 0, 50'000), file.bytes);
}

TEST(BlockReadCache, ServesOneHugeReadWithinItsLimitAndKeepsTheHead) {
  FakeFile file{RandomBytes(48'000'000)};
  const auto cache = Attach(file);
  EXPECT_TRUE(ReadAt(*cache, 0, file.bytes.size()) == file.bytes);
  EXPECT_LE(cache->Store().BytesHeld(), 0x1400000U + 9216);
  EXPECT_EQ(file.reads.size(), file.bytes.size() / 4608);  // The last one takes the rest too.

  file.reads.clear();
  EXPECT_EQ(ReadAt(*cache, 0, 100), file.bytes.substr(0, 100));
  EXPECT_TRUE(file.reads.empty());
  EXPECT_EQ(ReadAt(*cache, 5000, 100), file.bytes.substr(5000, 100));
  EXPECT_EQ(file.reads.size(), 1U);
}

TEST(BlockReadCache, LimitsTheNumberOfBlocks) {
  FakeFile file{RandomBytes(100'000)};
  const auto cache = Attach(file, {"Tiny", 4, 4, false, false});
  EXPECT_TRUE(ReadAt(*cache, 0, file.bytes.size()) == file.bytes);
  EXPECT_LE(cache->Store().BlockCount(), 10'001U);
}

class BlockReadCacheOver : public testing::TestWithParam<ReaderKind> {};

TEST_P(BlockReadCacheOver, GivesTheFilesOwnBytesWhateverIsDoneToIt) {
  // The first size keeps the gaps small and the changes frequent; the second is beyond the limit.
  for (const auto& [size, changeEvery] : {std::pair{70'001U, 25U}, {45'000'001U, 2500U}}) {
    FakeFile file{RandomBytes(size)};
    auto cache = Attach(file, GetParam());
    std::mt19937 random(size);
    for (uint32_t step = 1; step <= 6000; ++step) {
      const size_t length = 1 + random() % (step % 2 ? 64 : 60'000);
      const size_t back = random() % std::min(step % 7 ? size : 600, file.bytes.size());
      const size_t offset = file.bytes.size() - back;
      if (step % (2 * changeEvery) == 0) {
        const size_t newSize = size - random() % 9000;
        ASSERT_TRUE(cache->SetEndOfFile(newSize));
        ASSERT_EQ(cache->GetPosition(), newSize);
      } else if (step % changeEvery == 0) {
        const std::string data = RandomBytes(length, step);
        cache->Seek(back, SeekOrigin::End);
        ASSERT_EQ(cache->Write(std::as_bytes(std::span(data))), length);
        ASSERT_EQ(cache->GetPosition(), offset + length);
        ASSERT_TRUE(ReadAt(*cache, offset, length) == data) << step;
      } else {
        ASSERT_TRUE(ReadAt(*cache, offset, length) == file.bytes.substr(offset, length)) << step;
      }
    }
    cache.reset();
    EXPECT_EQ(file.buffersLent, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, BlockReadCacheOver,
                         testing::Values(kDisk, ReaderKind{"Aligned", 512, 8192, true, false},
                                         ReaderKind{"Lending", 4096, 8192, true, true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vqsm::test
