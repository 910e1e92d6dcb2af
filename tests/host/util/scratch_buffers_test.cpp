#include "host/util/scratch_buffers.h"

#include <windows.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/settings/settings.h"
#include "host/util/program_heap.h"
#include "host/util/temp_file.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

constexpr uint32_t kMaxHeap = 4096;
constexpr uint32_t kMaxView = 65536;

struct Buffer {
  void* data = nullptr;
  uint32_t size = 0;
};

class ScratchBuffers : public ::testing::Test {
 protected:
  ScratchBuffers() {
    GetSettings().MaxHeapMemory = kMaxHeap;
    GetSettings().MaxAllocSize = kMaxView;
    SetEnvironmentVariableW(L"TMP", TestFolder().c_str());
    CreateTempFileList(nullptr);
  }
  ~ScratchBuffers() override {
    DestroyThreadScratchManager();
    DeleteTempFileList();
  }

  static Buffer Get(uint32_t size) {
    Buffer buffer;
    EXPECT_TRUE(GetScratchBuffer(&buffer.data, size, &buffer.size));
    if (buffer.data) std::memset(buffer.data, 'x', buffer.size);
    return buffer;
  }

  static std::vector<std::filesystem::path> TempFiles() {
    return {std::filesystem::directory_iterator(TestFolder()), {}};
  }
};

TEST_F(ScratchBuffers, ComeFromTheHeapOrACappedViewBySize) {
  const struct {
    uint32_t asked, usable;
    size_t files;
  } cases[] = {{0, 0, 0},
               {kMaxHeap, kMaxHeap, 0},
               {kMaxHeap + 1, kMaxHeap + 1, 1},
               {UINT32_MAX, kMaxView, 1},
               {1, 1, 0}};
  for (const auto& test : cases) {
    const Buffer buffer = Get(test.asked);
    EXPECT_EQ(buffer.size, test.usable);
    EXPECT_EQ(TempFiles().size(), test.files) << test.asked;
    EXPECT_TRUE(ReleaseScratchBuffer(buffer.data));
  }
}

TEST_F(ScratchBuffers, FallBackToTheHeapWithoutATemporaryFolder) {
  SetEnvironmentVariableW(L"TMP", (TestFolder() + L"\\missing").c_str());
  EXPECT_EQ(Get(kMaxView).size, kMaxHeap);
}

TEST_F(ScratchBuffers, TheLastBlockKeepsItsEmptiedFileForReuse) {
  const Buffer first = Get(kMaxView);
  const Buffer second = Get(kMaxView);
  EXPECT_EQ(TempFiles().size(), 2u);
  EXPECT_TRUE(ReleaseScratchBuffer(first.data));
  EXPECT_TRUE(ReleaseScratchBuffer(second.data));
  EXPECT_FALSE(ReleaseScratchBuffer(second.data));
  const auto kept = TempFiles();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(std::filesystem::file_size(kept[0]), 0u);

  Get(kMaxView);
  EXPECT_EQ(TempFiles(), kept);
  DestroyThreadScratchManager();
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(ScratchBuffers, OtherTasksAndThreadsLeaveABlockInUseAlone) {
  CreateThreadScratchManager(nullptr);
  const Buffer outer = Get(kMaxView);
  const Buffer releasedInside = Get(1);

  CreateThreadScratchManager(nullptr);
  Get(kMaxView);
  EXPECT_TRUE(ReleaseScratchBuffer(releasedInside.data));
  DestroyThreadScratchManager();
  std::thread([&] {
    EXPECT_FALSE(ReleaseScratchBuffer(outer.data));
    DestroyThreadScratchManager();
  }).join();

  EXPECT_EQ(TempFiles().size(), 1u);
  EXPECT_TRUE(ReleaseScratchBuffer(outer.data));
}

TEST_F(ScratchBuffers, EmptyRequestsDoNotPileUp) {
  Get(0);
  const int32_t before = ProgramHeap::LiveBlocks();
  Get(0);
  EXPECT_EQ(ProgramHeap::LiveBlocks(), before);
}

TEST_F(ScratchBuffers, AreRefusedWithoutTheTemporaryFileList) {
  DeleteTempFileList();
  Buffer buffer{this, 1};
  EXPECT_FALSE(GetScratchBuffer(&buffer.data, 1, &buffer.size));
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.size, 0u);
}

}  // namespace
}  // namespace vqsm::test
