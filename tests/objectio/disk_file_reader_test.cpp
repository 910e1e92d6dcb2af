#include "objectio/disk_file_reader.h"

#include <vector>

#include "host/util/os_info.h"
#include "host/util/text.h"
#include "objectio/alternate_copy.h"
#include "objectio/object_access_fixture.h"
#include "scanner/tasks/base_task.h"
#include "support/import_patch.h"

namespace vqsm::test {
namespace {

using DiskFileReader = ObjectAccessTest;

std::vector<DWORD> g_readSizes;

BOOL WINAPI CountingRead(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* at) {
  g_readSizes.push_back(size);
  return RealFunction<decltype(ReadFile)>(L"kernel32", "ReadFile")(file, buffer, size, read, at);
}

TEST_F(DiskFileReader, TakesItsHintsFromTheThreadsRequest) {
  struct Case {
    uint64_t objectSize;
    bool directRead;
    std::vector<DWORD> reads;
  };
  const Case cases[] = {{0, false, {4608}},
                        {0x100000, false, {4608}},
                        {20'000, false, {20'000}},
                        {0, true, {10, 10}}};
  const std::wstring path = MakeFile(L"a", RandomBytes(20'000));
  const ImportPatch patch("ReadFile", &CountingRead);
  for (const Case& c : cases) {
    ObjectScanRequest request;
    request.objectSize = c.objectSize;
    request.directRead = c.directRead;
    const ThreadScanContext context(nullptr, &request);
    g_readSizes.clear();
    const FileHandleId handle = Open(path);
    Read(handle, 10);
    Read(handle, 10);
    EXPECT_EQ(g_readSizes, c.reads);
    EXPECT_TRUE(xio_.SeekFile(handle, c.directRead ? -7 : 7, SeekOrigin::End));
    EXPECT_EQ(xio_.TellFile(handle), 19'993U);
  }
}

TEST_F(DiskFileReader, CountsLinksOnlyInTheWindowsFolder) {
  const std::wstring path = MakeFile(L"a", "abc");
  ASSERT_TRUE(CreateHardLinkW((path + L"2").c_str(), path.c_str(), nullptr));
  ObjectScanRequest request(path.c_str());
  request.SetObjectName(path);
  const ThreadScanContext context(nullptr, &request);

  g_windowsFolder = "Q:\\Windows";
  Open(path);
  EXPECT_EQ(request.linkCount, 1U);
  g_windowsFolder = WideToAnsi(TestFolder());
  Open(path);
  EXPECT_EQ(request.linkCount, 2U);
}

TEST_F(DiskFileReader, SharesAsAsked) {
  const std::wstring path = MakeFile(L"a", "abc");
  const auto openBeside = [&](uint32_t share, uint32_t mode) {
    CDiskFileReader first;
    EXPECT_EQ(first.Open(WideToAnsi(path).c_str(), {.share = share}), 0U);
    return CDiskFileReader().Open(path.c_str(), {.mode = mode}) == ERROR_SUCCESS;
  };
  EXPECT_FALSE(openBeside(0x10, 0));
  EXPECT_TRUE(openBeside(0x20, 0));
  EXPECT_FALSE(openBeside(0x20, 1));
  EXPECT_FALSE(openBeside(0x30, 0));
  EXPECT_TRUE(openBeside(0x30, 1));
  EXPECT_TRUE(openBeside(0, 2));
}

struct RawReadingTask final : CPWH_TaskWrap {
  TaskType GetTaskType() const override { return {}; }
  uint32_t GetTaskId() const override { return 0; }
  ActionCode GetRequestedAction() const override { return {}; }
  bool ReportObjectResult(CPWHConnector&, ObjectScanRequest&) override { return true; }
  bool GetRawReadPath() const override { return optsIn; }

  bool optsIn = false;
};

struct CopySource final : IAlternateCopySource {
  std::optional<std::wstring> AcquireAlternateCopy(const std::wstring& path) override {
    held.push_back(path + L".copy");
    return held.back();
  }
  void ReleaseAlternateCopy(const std::wstring& copy) override {
    EXPECT_EQ(std::erase(held, copy), 1U);
    DeleteFileW(copy.c_str());
  }

  std::vector<std::wstring> held;
};

TEST_F(DiskFileReader, ReadsALockedFileFromACopyWhenTheTaskWantsThat) {
  const std::wstring path = MakeFile(L"a", "locked");
  const std::wstring copy = MakeFile(L"a.copy", "copied");
  Open(path, {.share = VQSM_XIO_SHARE_NONE});
  CopySource source;
  SetAlternateCopySource(&source);
  RawReadingTask task;
  const ThreadScanContext context(&task, nullptr);
  EXPECT_FALSE(xio_.OpenFileW(0, path.c_str()));

  task.optsIn = true;
  EXPECT_FALSE(xio_.OpenFileW(0, path.c_str(), {.mode = VQSM_XIO_MODE_READ_WRITE}));
  const FileHandleId handle = Open(path);
  EXPECT_EQ(Read(handle, 9), "copied");
  EXPECT_TRUE(xio_.CloseFile(handle));
  EXPECT_FALSE(PathExists(copy));

  // A copy that cannot be opened is given back too, and the file's own error stands.
  EXPECT_EQ(CDiskFileReader().Open(path.c_str(), {}), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_TRUE(source.held.empty());
  SetAlternateCopySource(nullptr);
}

}  // namespace
}  // namespace vqsm::test
