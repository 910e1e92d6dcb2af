#include "objectio/xio_lib.h"

#include <atomic>
#include <thread>

#include "host/settings/settings.h"
#include "host/util/text.h"
#include "objectio/memory_object.h"
#include "objectio/object_access_fixture.h"
#include "scanner/model/callback_context.h"
#include "support/export_patch.h"
#include "support/import_patch.h"

namespace vqsm::test {
namespace {

using XioLibTest = ObjectAccessTest;

TEST_F(XioLibTest, LoadsTheLibraryAtTheFirstUseThatFindsIt) {
  const std::wstring path = MakeFile(L"a", "abc");
  SetBaseFolder(TestFolder());
  EXPECT_FALSE(xio_.OpenFileW(0, path.c_str(), kThroughLibrary));

  CopyIntoFolder(DistPath(L"xio4av.dll"), TestFolder());
  EXPECT_EQ(Read(Open(path), 9), "abc");
  EXPECT_EQ(xio_.GetLastLibraryError(), 0U);
  EXPECT_EQ(GetModuleHandleW(L"xio4av.dll"), nullptr);
  EXPECT_EQ(Read(Open(path, kThroughLibrary), 9), "abc");

  list_.reset();  // The scanner manager ends first, here with files still open.
  xio_.Unload();
  EXPECT_EQ(GetModuleHandleW(L"xio4av.dll"), nullptr);
  EXPECT_FALSE(xio_.OpenFileW(0, path.c_str(), kThroughLibrary));
}

TEST_F(XioLibTest, ReusesHandlesInOrderAndRefusesThoseThatAreNotOpen) {
  const std::wstring path = MakeFile(L"a", "abc");
  for (FileHandleId expected = 1; expected <= 5; ++expected) ASSERT_EQ(Open(path), expected);
  ASSERT_TRUE(xio_.CloseFile(3));
  ASSERT_TRUE(xio_.CloseFile(5));
  for (const FileHandleId handle : {0U, 3U, 6U, UINT32_MAX}) {
    EXPECT_FALSE(xio_.CloseFile(handle));
    EXPECT_FALSE(Read(handle, 1));
  }
  EXPECT_EQ(Open(path), 3U);
  EXPECT_EQ(Open(path), 5U);
  EXPECT_EQ(Open(path), 6U);

  XioMemberRecord member;
  EXPECT_FALSE(xio_.FindFirstFile(1, member));
  EXPECT_FALSE(xio_.OpenFile(1, "member"));
  EXPECT_FALSE(xio_.OpenFile(0, nullptr));
  EXPECT_FALSE(xio_.ReadFile(1, nullptr, 1));
}

TEST_F(XioLibTest, AFilesIdAndAContextsIdNeverStandForEachOther) {
  EngineCallbackContext context;
  const uint32_t contextId = ids_.Register(&context);
  const uint32_t fileId = xio_.GetOSFileHandle(Open(MakeFile(L"a", "abc"))).value();
  char byte = 0;
  uint32_t read = 0;
  uint64_t size = 0;
  EXPECT_FALSE(callbacks_.Read(contextId, &byte, 1, &read));
  EXPECT_FALSE(callbacks_.GetSize64(contextId, &size));
  EXPECT_FALSE(callbacks_.Close(contextId));
  EXPECT_EQ(ids_.Find<EngineCallbackContext>(fileId), nullptr);
  EXPECT_EQ(ids_.Find<EngineCallbackContext>(contextId), &context);
  EXPECT_TRUE(callbacks_.Read(fileId, &byte, 1, &read));
  EXPECT_EQ(byte, 'a');
}

TEST_F(XioLibTest, GivesAFilesNameOnlyWhenItFits) {
  GetSettings().EnableUtf8Alerts = 1;
  const std::string expected = WideStringToUtf8(TestFolder()) + "\\\xD0\xB6";
  const FileHandleId handle = Open(MakeFile(L"\u0436", ""));
  std::string name(expected.size() + 1, '*');
  EXPECT_FALSE(xio_.GetFullFileName(handle, std::span(name).first(expected.size())));
  EXPECT_TRUE(xio_.GetFullFileName(handle, name));
  EXPECT_EQ(name, expected + '\0');
}

class XioLibRoute : public ObjectAccessTest, public testing::WithParamInterface<int32_t> {
 protected:
  static XioOpenOptions Mode(uint32_t mode) { return {.mode = mode, .containerLimit = GetParam()}; }
};

TEST_P(XioLibRoute, WritesAndTruncatesAFile) {
  const std::wstring path = MakeFile(L"a", "0123456789");
  FileHandleId handle = Open(path, Mode(VQSM_XIO_MODE_READ_WRITE));
  EXPECT_EQ(Read(handle, 2), "01");
  EXPECT_EQ(xio_.WriteFile(handle, "ab", 2), 2U);
  EXPECT_TRUE(xio_.SetFileSize(handle, 6));
  EXPECT_FALSE(xio_.SetFileSize(handle, -1));
  EXPECT_TRUE(xio_.SeekFile(handle, 5, SeekOrigin::End));
  EXPECT_EQ(Read(handle, 99), "1ab45");
  EXPECT_TRUE(xio_.CloseFile(handle));

  handle = Open(path, Mode(VQSM_XIO_MODE_WRITE));
  EXPECT_FALSE(Read(handle, 1));
  EXPECT_EQ(xio_.WriteFile(handle, "X", 1), 1U);
  EXPECT_TRUE(xio_.CloseFile(handle));
  EXPECT_FALSE(xio_.WriteFile(Open(path, Mode(VQSM_XIO_MODE_READ)), "Y", 1));
  EXPECT_EQ(ReadTestFile(path), "X1ab45");

  handle = Open(path, Mode(VQSM_XIO_MODE_CREATE | VQSM_XIO_MODE_READ_WRITE));
  EXPECT_EQ(xio_.WriteFile(handle, "new", 3), 3U);
  EXPECT_EQ(ReadTestFile(path), "new");
}

TEST_P(XioLibRoute, KeepsSizesAndOffsetsBeyondFourGibibytes) {
  constexpr int64_t kSize = 5LL << 30;
  const FileHandleId handle = Open(MakeFile(L"a", "head"), Mode(VQSM_XIO_MODE_READ_WRITE));
  ASSERT_TRUE(xio_.SetFileSize(handle, kSize));
  ASSERT_TRUE(xio_.SeekFile(handle, kSize - 4));
  ASSERT_EQ(xio_.WriteFile(handle, "tail", 4), 4U);
  EXPECT_EQ(xio_.GetFileSize(handle), kSize);

  ASSERT_TRUE(xio_.SeekFile(handle, 0));
  EXPECT_EQ(Read(handle, 4), "head");
  ASSERT_TRUE(xio_.SeekFile(handle, 1LL << 32));
  EXPECT_EQ(Read(handle, 4), std::string(4, '\0'));
  ASSERT_TRUE(xio_.SeekFile(handle, 4, SeekOrigin::End));
  EXPECT_EQ(Read(handle, 9), "tail");
  EXPECT_EQ(xio_.TellFile(handle), kSize);

  const uint32_t id = xio_.GetOSFileHandle(handle).value();
  uint32_t narrow = 0;
  EXPECT_FALSE(callbacks_.GetSize32(id, &narrow));
  EXPECT_FALSE(callbacks_.Tell32(id, &narrow));
  LARGE_INTEGER size{};
  EXPECT_TRUE(GetFileSizeEx(FindXiolibCallbackHandleById(id)->GetOSHandle(), &size));
  EXPECT_EQ(size.QuadPart, kSize);
}

FileHandleId g_closedDuringRead = 0;

BOOL WINAPI ReadAfterClose(HANDLE file, void* buffer, DWORD size, DWORD* read, OVERLAPPED* at) {
  EXPECT_TRUE(GetXioLib().CloseFile(g_closedDuringRead));
  return RealFunction<decltype(ReadFile)>(L"kernel32", "ReadFile")(file, buffer, size, read, at);
}

TEST_P(XioLibRoute, ClosesAFileThatIsInUseWhenThatUseEnds) {
  const std::string bytes = RandomBytes(50'000);
  const std::wstring path = MakeFile(L"a", bytes);
  g_closedDuringRead = Open(path, Mode(VQSM_XIO_MODE_READ));
  {
    const ImportPatch patch("ReadFile", &ReadAfterClose);
    EXPECT_EQ(Read(g_closedDuringRead, 5000), bytes.substr(0, 5000));
  }
  EXPECT_FALSE(Read(g_closedDuringRead, 1));
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST_P(XioLibRoute, OpensAMemoryObjectByTheAddressOfItsName) {
  const std::wstring name = MakeFile(L"a", "on disk");
  const std::string data = RandomBytes(120);
  std::optional<ScopedMemoryObject> object;
  object.emplace(name.c_str(), std::as_bytes(std::span(data)), 100);

  EXPECT_EQ(Read(Open(std::wstring(name), Mode(VQSM_XIO_MODE_READ)), 200), "on disk");
  EXPECT_FALSE(xio_.OpenFileW(0, name.c_str(), Mode(VQSM_XIO_MODE_CREATE)));
  FileHandleId handle = Open(name, Mode(VQSM_XIO_MODE_READ));
  EXPECT_FALSE(xio_.SeekFile(handle, 101, SeekOrigin::End));
  EXPECT_FALSE(xio_.SeekFile(handle, 121));
  EXPECT_FALSE(xio_.SetFileSize(handle, 121));
  EXPECT_FALSE(xio_.WriteFile(handle, "x", 1));
  EXPECT_TRUE(xio_.SeekFile(handle, 10, SeekOrigin::End));
  EXPECT_EQ(Read(handle, 200), data.substr(90, 10));
  EXPECT_TRUE(xio_.CloseFile(handle));

  handle = Open(name, Mode(VQSM_XIO_MODE_READ));
  EXPECT_EQ(Read(handle, 3), data.substr(0, 3));
  object.reset();
  EXPECT_FALSE(Read(handle, 3));
}

INSTANTIATE_TEST_SUITE_P(Both, XioLibRoute, testing::Values(-1, 1024),
                         [](const auto& info) { return info.param < 0 ? "Local" : "Library"; });

uint32_t g_givenOSHandle = 0;

int32_t VQSM_CDECL GiveOSHandle(XioHandle /*handle*/, uint32_t* osHandle) {
  *osHandle = g_givenOSHandle;
  return 1;
}

// Only a file's own callback handle lends its system handle; any other number that the library
// gives may stand for any kernel object by now. A borrowed file stays open until the loan ends.
TEST_F(XioLibTest, LendsOnlyTheSystemHandleOfAFileThatIsOpenAndKeepsItOpenMeanwhile) {
  const std::wstring path = MakeFile(L"a", "abc");
  const FileHandleId local = Open(path);
  const FileHandleId library = Open(path, kThroughLibrary);
  {
    const BorrowedDiskFile file(local);
    ASSERT_TRUE(file);
    EXPECT_EQ(file.Get(),
              FindXiolibCallbackHandleById(*xio_.GetOSFileHandle(local))->GetOSHandle());
  }
  EXPECT_TRUE(BorrowedDiskFile(library));

  const HandleHolder other(CreateFileW(MakeFile(L"b", "other").c_str(), GENERIC_READ, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr));
  {
    const ExportPatch patch({{"xioGetOSFileHandle", reinterpret_cast<void*>(&GiveOSHandle)}});
    xio_.Unload();
    xio_.Configure(CXiolibCallbackList::Callbacks());
    ASSERT_TRUE(xio_.GetFunctions(false));
  }
  const FileHandleId stale = Open(path, kThroughLibrary);
  for (const uint32_t given :
       {static_cast<uint32_t>(HandleToULong(other.Get())), 0U, 0xFFFFFFFFU}) {
    g_givenOSHandle = given;
    EXPECT_FALSE(BorrowedDiskFile(stale)) << given;
  }
  EXPECT_FALSE(BorrowedDiskFile(0));
  EXPECT_FALSE(BorrowedDiskFile(UINT32_MAX));

  // Another thread's close of a lent file waits for the loan to end.
  const FileHandleId lent = Open(path);
  std::atomic<bool> closed = false;
  std::thread closer;
  {
    const BorrowedDiskFile file(lent);
    ASSERT_TRUE(file);
    closer = std::thread([&] {
      GetXioLib().CloseFile(lent);
      closed = true;
    });
    Sleep(200);
    EXPECT_FALSE(closed);
    LARGE_INTEGER size{};
    EXPECT_TRUE(GetFileSizeEx(file.Get(), &size));
    EXPECT_EQ(size.QuadPart, 3);
  }
  closer.join();
  EXPECT_TRUE(closed);
}

TEST_F(XioLibTest, FallsBackOnTheNarrowFunctions) {
  {
    const ExportPatch patch({{"xioGetFileSizeEx", nullptr},
                             {"xioSetFileSizeEx", nullptr},
                             {"xioSeekFileEx", nullptr},
                             {"xioTellFileEx", nullptr},
                             {"xioOpenStore", nullptr}});
    ASSERT_TRUE(xio_.GetFunctions(false));
  }
  const std::wstring path = MakeFile(L"a", "abc");
  const FileHandleId handle =
      Open(path, {.mode = VQSM_XIO_MODE_READ_WRITE, .containerLimit = 1024});
  EXPECT_EQ(xio_.GetFileSize(handle), 3U);
  EXPECT_TRUE(xio_.SeekFile(handle, 0x7FFFFFFE));
  EXPECT_FALSE(xio_.SeekFile(handle, 0x7FFFFFFF));
  EXPECT_FALSE(xio_.SeekFile(handle, 1LL << 32));
  EXPECT_EQ(xio_.TellFile(handle), 0x7FFFFFFEU);
  EXPECT_FALSE(xio_.SetFileSize(handle, 1LL << 32));
  EXPECT_FALSE(xio_.OpenStore(WideToAnsi(path).c_str()));
}

TEST_F(XioLibTest, OpensAStoreThroughTheLibraryForReadingOnly) {
  const std::wstring path = MakeFile(L"mail.pst", "the store");
  const std::optional<FileHandleId> store = xio_.OpenStore(WideToAnsi(path).c_str());
  ASSERT_TRUE(store);
  EXPECT_EQ(Read(*store, 99), "the store");
  EXPECT_FALSE(xio_.WriteFile(*store, "x", 1));
  EXPECT_TRUE(xio_.CloseFile(*store));
  EXPECT_EQ(ReadTestFile(path), "the store");

  EXPECT_FALSE(xio_.OpenStore(nullptr));
  EXPECT_FALSE(xio_.OpenStore(WideToAnsi(TestFolder() + L"\\missing.pst").c_str()));
}

BOOL WINAPI ReadLockedRegion(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*) {
  SetLastError(ERROR_LOCK_VIOLATION);
  return FALSE;
}

/// The library asks for the error only after the call, and the read cache frees a block in between.
TEST_F(XioLibTest, AFailedReadLeavesItsErrorForTheLibraryToAsk) {
  const std::wstring path = MakeFile(L"locked.bin", std::string(100, 'x'));
  uint32_t id = 0;
  {
    const ImportPatch locked("ReadFile", &ReadLockedRegion);
    ASSERT_TRUE(callbacks_.Open(&id, path.c_str(), 1, VQSM_XIO_MODE_READ, 0, VQSM_XIO_SHARE_READ));
    char buffer[100];
    uint32_t read = 0;
    EXPECT_FALSE(callbacks_.Read(id, buffer, sizeof(buffer), &read));
    EXPECT_EQ(callbacks_.GetLastError(), static_cast<uint32_t>(ERROR_LOCK_VIOLATION));
  }
  EXPECT_TRUE(callbacks_.Close(id));
}

TEST_F(XioLibTest, AnswersEveryOptionOfTheLibraryButTheDeclinedOne) {
  for (const uint32_t option : {0U, 1U, 3U, 23U, UINT32_MAX}) {
    EXPECT_EQ(callbacks_.QueryOption(option, 0, 0, 0, 0), 1) << option;
  }
  EXPECT_EQ(callbacks_.QueryOption(2, 1, 2, 3, 4), 0) << "the declined option";
}

}  // namespace
}  // namespace vqsm::test
