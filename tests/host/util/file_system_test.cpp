#include "host/util/file_system.h"

#include <aclapi.h>
#include <gtest/gtest.h>

#include <functional>

#include "host/util/file_objects.h"
#include "host/util/impersonation.h"
#include "support/import_patch.h"
#include "support/test_folder.h"

namespace vqsm {
namespace {

using test::ImportPatch;
using test::PathExists;
using test::WriteTestFile;

int g_pauses = 0;
std::function<void()> g_onPause;

void WINAPI CountPause(DWORD milliseconds) {
  EXPECT_EQ(milliseconds, 1000u);
  ++g_pauses;
  if (g_onPause) g_onPause();
}

class FileSystem : public testing::Test {
 protected:
  FileSystem() { WriteTestFile(file_, "abc"); }

  HandleHolder Hold() const {
    return HandleHolder(
        CreateFileW(file_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  }

  const std::wstring folder_ = test::TestFolder();
  const std::wstring file_ = folder_ + L"\\file";
  const std::wstring other_ = folder_ + L"\\other";
  const ImportPatch<decltype(CountPause)> sleep_{"Sleep", CountPause};
  DWORD error_ = 0xFFFF;
};

TEST_F(FileSystem, TellsKindsAndSizes) {
  const HandleHolder held = Hold();
  EXPECT_EQ(GetWidePathKind(file_), PathKind::File);
  EXPECT_EQ(GetWidePathKind(folder_), PathKind::Folder);
  EXPECT_EQ(GetWidePathKind(other_), PathKind::Missing);
  EXPECT_EQ(GetWidePathKind(other_ + L"\\"), PathKind::Folder);
  EXPECT_EQ(GetPathKind(R"(C:\windows)"), PathKind::Folder);
  EXPECT_EQ(GetPathKind(nullptr), PathKind::Missing);
  EXPECT_NE(GetPathAttributesW(L"C:\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileSizeByFind(file_.c_str()), 3u);
  EXPECT_FALSE(GetFileSizeByFind(folder_.c_str()));
  EXPECT_FALSE(FileExistsW(nullptr));
}

TEST_F(FileSystem, WritingCreatesTheMissingFolders) {
  const std::wstring path = folder_ + LR"(\a\b\c.txt)";
  EXPECT_TRUE(WriteWholeFile(path, std::as_bytes(std::span("longer", 6))));
  EXPECT_TRUE(WriteWholeFile(path, std::as_bytes(std::span("new", 3))));
  EXPECT_EQ(test::ReadTestFile(path), "new");
  EXPECT_FALSE(WriteWholeFile(file_ + L"\\below", {}));
}

TEST_F(FileSystem, DeletionWaitsForAFileInUse) {
  HandleHolder held = Hold();
  EXPECT_FALSE(DeleteFileWithRetry(file_.c_str(), &error_));
  EXPECT_EQ(error_, DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(g_pauses, 5);

  g_onPause = [&] {
    if (g_pauses == 5 + 3) held.Reset();
  };
  EXPECT_TRUE(DeleteFileWithRetry(file_.c_str(), &error_));
  EXPECT_EQ(g_pauses, 5 + 3);
  EXPECT_FALSE(PathExists(file_));
}

TEST_F(FileSystem, DeletesReadOnlyAndMissingFiles) {
  ASSERT_TRUE(SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_TRUE(DeleteFileWithRetry(file_.c_str()));
  EXPECT_TRUE(DeleteFileWithRetry(file_.c_str(), &error_));
  EXPECT_EQ(error_, DWORD{ERROR_FILE_NOT_FOUND});
  EXPECT_FALSE(DeleteFileWithRetry(folder_.c_str()));
  EXPECT_EQ(g_pauses, 0);
}

/// What a system does that answers a deletion before it tries, and then fails at it.
BOOL WINAPI SayDeleted(const wchar_t*) { return TRUE; }

TEST_F(FileSystem, ADeletionCountsWhenTheFileIsGoneOrGoesWithTheLastHandle) {
  {
    const ImportPatch<decltype(DeleteFileW)> patch("DeleteFileW", &SayDeleted);
    EXPECT_FALSE(DeleteFileWithRetry(file_.c_str(), &error_));
    EXPECT_EQ(error_, DWORD{ERROR_FILE_EXISTS});
    EXPECT_EQ(test::ReadTestFile(file_), "abc");
  }
  HandleHolder held(CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);
  EXPECT_TRUE(DeleteFileWithRetry(file_.c_str(), &error_));
  EXPECT_EQ(error_, DWORD{ERROR_SUCCESS});
  held.Reset();
  EXPECT_FALSE(PathExists(file_));
  EXPECT_EQ(g_pauses, 0);
}

TEST_F(FileSystem, MovingNeverReplacesAFile) {
  WriteTestFile(other_, "other");
  EXPECT_FALSE(MoveFileWithRetry(file_.c_str(), other_.c_str(), &error_));
  EXPECT_EQ(error_, DWORD{ERROR_ALREADY_EXISTS});
  EXPECT_EQ(g_pauses, 0);
  EXPECT_EQ(test::ReadTestFile(other_), "other");
  EXPECT_TRUE(MoveFileWithRetry(file_.c_str(), (folder_ + L"\\free").c_str()));
  EXPECT_EQ(test::ReadTestFile(folder_ + L"\\free"), "abc");
}

TEST_F(FileSystem, OnlyASourceThatVanishesDuringTheWaitCountsAsMoved) {
  HandleHolder held = Hold();
  g_onPause = [&] {
    held.Reset();
    DeleteFileW(file_.c_str());
  };
  EXPECT_TRUE(MoveFileWithRetry(file_.c_str(), other_.c_str(), &error_));
  EXPECT_EQ(error_, 0u);
  EXPECT_EQ(g_pauses, 1);
  EXPECT_FALSE(MoveFileWithRetry(file_.c_str(), other_.c_str(), &error_));
  EXPECT_EQ(error_, DWORD{ERROR_FILE_NOT_FOUND});
}

DWORD WINAPI CheckGrant(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION parts, PSID, PSID, ACL* list,
                        ACL*) {
  EXPECT_EQ(parts, DWORD{DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION});
  EXPECT_EQ(list->AceCount, 1);
  auto* entry = reinterpret_cast<ACCESS_ALLOWED_ACE*>(list + 1);
  EXPECT_EQ(entry->Mask, DWORD{GENERIC_ALL});
  EXPECT_EQ(entry->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
  EXPECT_TRUE(EqualSid(&entry->SidStart, GetCallerUserSid().data()));
  return ERROR_SUCCESS;
}

TEST_F(FileSystem, GrantsTheCallerEveryRight) {
  const auto open = [&](DWORD access) {
    return CheckedHandle(
        CreateFileW(file_.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  };
  EXPECT_TRUE(GrantFullControlToCaller(open(READ_CONTROL | WRITE_DAC).Get()));
  EXPECT_FALSE(GrantFullControlToCaller(open(READ_CONTROL).Get()));
  const ImportPatch patch("SetSecurityInfo", CheckGrant);
  EXPECT_TRUE(GrantFullControlToCaller(open(READ_CONTROL).Get()));
}

TEST_F(FileSystem, Md5CoversTheWholeFileOrNothing) {
  WriteTestFile(file_, "");
  EXPECT_EQ(FormatHex(ComputeFileMd5(file_.c_str()).value().bytes),
            "d41d8cd98f00b204e9800998ecf8427e");
  WriteTestFile(file_, std::string(1'000'000, 'a'));
  EXPECT_EQ(FormatHex(ComputeFileMd5(file_.c_str()).value().bytes),
            "7707d6ae4e027c70eea2a935c2296f21");
  EXPECT_FALSE(ComputeFileMd5(other_.c_str()));

  static int reads = 0;
  const ImportPatch<decltype(ReadFile)> patch(
      "ReadFile", [](HANDLE, void*, DWORD size, DWORD* read, OVERLAPPED*) WINAPI -> BOOL {
        *read = ++reads == 1 ? size : 0;
        return reads == 1;
      });
  EXPECT_FALSE(ComputeFileMd5(file_.c_str()));
}

}  // namespace
}  // namespace vqsm
