#include "scanner/pipeline/file_operations.h"

#include <aclapi.h>

#include <algorithm>

#include "host/util/os_info.h"
#include "scanner/pipeline/pipeline_fixture.h"
#include "support/files_in_use.h"
#include "support/import_patch.h"
#include "support/thread_token.h"

namespace vqsm::test {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::SizeIs;

constexpr auto kLocal = LocationClass::LocalFixed;

TEST(NeutralNames, PutADigitAtTheStartOfTheLastComponentsExtension) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {LR"(C:\d\report.txt)", LR"(C:\d\report.9xt)"},   {LR"(C:\d\a.tar.gz)", LR"(C:\d\a.tar.9z)"},
      {LR"(C:\d.x\readme)", LR"(C:\d.x\readme.9)"},     {L"C:/d.x/readme", L"C:/d.x/readme.9"},
      {LR"(C:\a.txt:stream)", LR"(C:\a.txt:stream.9)"},
  };
  for (const auto& [path, last] : cases) {
    const std::vector<std::wstring> names = ListNeutralNames(path);
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.back(), last);
  }
  for (const wchar_t* path : {LR"(C:\data.7z)", LR"(C:\name.)", LR"(C:\d\)", L"name", L".x", L""}) {
    EXPECT_THAT(ListNeutralNames(path), IsEmpty());
  }
}

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
  return GetFileIdentity(path.c_str());
}

/// Either operation, on the file as it is now.
using Operation = FileActionResult (*)(const std::wstring& path, LocationClass location,
                                       IPWH_TaskWrap& task);
FileActionResult Delete(const std::wstring& path, LocationClass location, IPWH_TaskWrap& task) {
  return DeleteDetectedObject(path, IdentityOf(path), {}, location, task);
}
FileActionResult Rename(const std::wstring& path, LocationClass location, IPWH_TaskWrap& task) {
  return RenameDetectedObject(path, IdentityOf(path), {}, location, task);
}
constexpr Operation kBothOperations[] = {Delete, Rename};

/// Deletes or moves the file by its name, as another component of the task would.
struct ByNameHookTask : ChosenTask {
  const wchar_t* HasFileOperationHook() const override { return L"hook"; }
  bool IsFileOperationHookReady() const override { return true; }
  bool RunFileOperationHook(std::wstring_view path, std::wstring_view target,
                            DWORD& error) override {
    const std::wstring source(path);
    const bool done = target.empty() ? DeleteFileW(source.c_str())
                                     : MoveFileExW(source.c_str(), std::wstring(target).c_str(), 0);
    error = done ? ERROR_SUCCESS : GetLastError();
    errors.push_back(error);
    return done;
  }
  std::vector<DWORD> errors;
};

class FileOperations : public ::testing::Test {
 protected:
  FileOperations() { WriteTestFile(path_, "infected"); }

  static std::wstring Named(const std::wstring& name) { return TestFolder() + L'\\' + name; }

  ChosenTask task_;
  const std::wstring path_ = Named(L"a.txt");
};

TEST_F(FileOperations, DeleteOneFileAndNothingThatItsNameCouldStandFor) {
  CreateTestFolders(Named(L"folder"));
  for (const std::wstring& path : {Named(L"*.txt"), Named(L"folder"), std::wstring()}) {
    EXPECT_EQ(Delete(path, kLocal, task_), FileActionResult::Failed);
    EXPECT_EQ(Rename(path, kLocal, task_), FileActionResult::Failed);
  }
  EXPECT_TRUE(PathExists(path_));
  EXPECT_TRUE(PathExists(Named(L"folder")));
}

TEST_F(FileOperations, APathWithSlashesLeadsToTheFileAsWell) {
  const auto slashed = [](std::wstring path) {
    std::replace(path.begin(), path.end(), L'\\', L'/');
    return path;
  };
  EXPECT_EQ(Rename(slashed(path_), kLocal, task_), FileActionResult::Done);
  EXPECT_EQ(ReadTestFile(Named(L"a.0xt")), "infected");
  EXPECT_EQ(Delete(slashed(Named(L"a.0xt")), kLocal, task_), FileActionResult::Done);
  EXPECT_FALSE(PathExists(Named(L"a.0xt")));
}

TEST_F(FileOperations, AFileThatIsGoneOrAnotherOneIsNotActedOn) {
  ByNameHookTask hooked;
  for (ChosenTask* task : std::initializer_list<ChosenTask*>{&task_, &hooked}) {
    for (const auto operation : {DeleteDetectedObject, RenameDetectedObject}) {
      WriteTestFile(path_, "infected");
      const std::optional<FileIdentity> scanned = IdentityOf(path_);
      ASSERT_TRUE(scanned);
      // Made while the scanned file is still there, it cannot take its place in the file system.
      WriteTestFile(Named(L"b.txt"), "innocent");
      ASSERT_TRUE(DeleteFileW(path_.c_str()));
      EXPECT_EQ(operation(path_, scanned, {}, kLocal, *task), FileActionResult::Failed) << "gone";
      ASSERT_TRUE(MoveFileExW(Named(L"b.txt").c_str(), path_.c_str(), 0));
      EXPECT_EQ(operation(path_, scanned, {}, kLocal, *task), FileActionResult::Failed)
          << "another";
      EXPECT_EQ(operation(path_, std::nullopt, {}, kLocal, *task), FileActionResult::Failed);
      EXPECT_EQ(ReadTestFile(path_), "innocent");
      EXPECT_FALSE(PathExists(Named(L"a.0xt")));
    }
  }
  EXPECT_THAT(hooked.errors, IsEmpty()) << "the hook was offered another file";
}

TEST_F(FileOperations, RenamingDoesNotTakeTheFileForItsOwnTwin) {
  ASSERT_TRUE(CreateHardLinkW(Named(L"a.0xt").c_str(), path_.c_str(), nullptr));
  EXPECT_EQ(Rename(path_, kLocal, task_), FileActionResult::Done);
  EXPECT_EQ(ReadTestFile(Named(L"a.1xt")), "infected");
}

TEST_F(FileOperations, RenamingFailsWhenAllTenNamesAreTaken) {
  for (const std::wstring& name : ListNeutralNames(path_)) WriteTestFile(name, "other");
  EXPECT_EQ(Rename(path_, kLocal, task_), FileActionResult::Failed);
  EXPECT_EQ(ReadTestFile(path_), "infected");
}

/// The file information that a handle is given, in place of the system's.
using SetInformation = decltype(SetFileInformationByHandle);
SetInformation* RealSetInformation() {
  return RealFunction<SetInformation>(L"kernel32", "SetFileInformationByHandle");
}

BOOL WINAPI MoveAfterAnotherProgram(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                    DWORD size) {
  if (kind == FileRenameInfo) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(information);
    const std::wstring target(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    if (target.ends_with(L"0xt")) WriteTestFile(target.substr(target.find(L':') - 1), "just made");
  }
  return RealSetInformation()(file, kind, information, size);
}

TEST_F(FileOperations, RenamingSparesAFileThatAppearsMeanwhile) {
  const ImportPatch patch("SetFileInformationByHandle", &MoveAfterAnotherProgram);
  EXPECT_EQ(Rename(path_, kLocal, task_), FileActionResult::Done);
  EXPECT_EQ(ReadTestFile(Named(L"a.0xt")), "just made");
  EXPECT_EQ(ReadTestFile(Named(L"a.1xt")), "infected");
}

TEST_F(FileOperations, GoThroughATasksHook) {
  struct HookedTask : ByNameHookTask {
    bool RunFileOperationHook(std::wstring_view path, std::wstring_view target,
                              DWORD& error) override {
      targets.emplace_back(target);
      return !target.ends_with(L"0xt") && ByNameHookTask::RunFileOperationHook(path, target, error);
    }
    std::vector<std::wstring> targets;
  } task;
  EXPECT_EQ(Delete(path_, kLocal, task), FileActionResult::Done);
  EXPECT_FALSE(PathExists(path_));
  WriteTestFile(path_, "infected");
  EXPECT_EQ(Rename(path_, kLocal, task), FileActionResult::Done);
  EXPECT_THAT(task.targets, ElementsAre(L"", Named(L"a.0xt"), Named(L"a.1xt")));
  EXPECT_EQ(ReadTestFile(Named(L"a.1xt")), "infected");
}

/// As for a user whom the file's folder and its access list deny deletion.
HANDLE WINAPI OpenNotForDeletion(const wchar_t* path, DWORD access, DWORD sharing,
                                 SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                                 HANDLE model) {
  if ((access & DELETE) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return RealFunction<decltype(CreateFileW)>(L"kernel32", "CreateFileW")(
      path, access, sharing, security, disposition, flags, model);
}

TEST_F(FileOperations, AHookActsOnTheFileByItsNameAndWithRightsOfItsOwn) {
  for (const bool userMayDelete : {false, true}) {
    SCOPED_TRACE(userMayDelete ? "the user may delete it" : "only the hook may");
    std::optional<ImportPatch<decltype(CreateFileW)>> denial;
    if (!userMayDelete) denial.emplace("CreateFileW", &OpenNotForDeletion);
    ByNameHookTask task;
    WriteTestFile(path_, "infected");
    // Cleared for the hook, the attribute goes along with the file.
    ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(Rename(path_, kLocal, task), FileActionResult::Done);
    EXPECT_EQ(ReadTestFile(Named(L"a.0xt")), "infected");
    EXPECT_TRUE(GetFileAttributesW(Named(L"a.0xt").c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Delete(Named(L"a.0xt"), kLocal, task), FileActionResult::Done);
    EXPECT_FALSE(PathExists(Named(L"a.0xt")));
    EXPECT_THAT(task.errors, ElementsAre(ERROR_SUCCESS, ERROR_SUCCESS));
  }
}

TEST_F(FileOperations, AHookedFileIsDeletedForATwinWithoutTheHook) {
  ByNameHookTask task;
  WriteTestFile(Named(L"a.0xt"), "infected");
  EXPECT_EQ(Rename(path_, kLocal, task), FileActionResult::Done);
  EXPECT_FALSE(PathExists(path_));
  EXPECT_EQ(ReadTestFile(Named(L"a.0xt")), "infected");
  EXPECT_THAT(task.errors, IsEmpty());
}

/// Acts by the file's name once its folder has made way for another that holds an innocent file of
/// that name, as a hook does when the folder is swapped meanwhile.
struct SwappedFolderHookTask : ByNameHookTask {
  explicit SwappedFolderHookTask(std::wstring swapped) : folder(std::move(swapped)) {}
  bool RunFileOperationHook(std::wstring_view path, std::wstring_view target,
                            DWORD& error) override {
    if (!MoveFileExW(folder.c_str(), (folder + L".was").c_str(), 0)) return false;
    CreateTestFolders(folder);
    WriteTestFile(folder + L"\\a.txt", "innocent");
    return ByNameHookTask::RunFileOperationHook(path, target, error);
  }
  std::wstring folder;
};

/// As for a user whom the file's folder denies being opened itself.
HANDLE WINAPI OpenNoFolder(const wchar_t* path, DWORD access, DWORD sharing,
                           SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                           HANDLE model) {
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 && (access & FILE_TRAVERSE) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return RealFunction<decltype(CreateFileW)>(L"kernel32", "CreateFileW")(
      path, access, sharing, security, disposition, flags, model);
}

TEST_F(FileOperations, AHookIsTakenAtItsWordWhereTheFolderCannotBeOpened) {
  const ImportPatch<decltype(CreateFileW)> denial("CreateFileW", &OpenNoFolder);
  ByNameHookTask task;
  EXPECT_EQ(Delete(path_, kLocal, task), FileActionResult::Done);
  EXPECT_FALSE(PathExists(path_));
  EXPECT_THAT(task.errors, ElementsAre(ERROR_SUCCESS));
}

TEST_F(FileOperations, AHookThatActsOnAnotherFileLeavesTheFileUntouchedAndTheActionFailed) {
  for (const Operation operation : kBothOperations) {
    const std::wstring folder = Named(operation == Delete ? L"deleted" : L"renamed");
    CreateTestFolders(folder);
    WriteTestFile(folder + L"\\a.txt", "infected");
    ASSERT_TRUE(SetFileAttributesW((folder + L"\\a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    SCOPED_TRACE(operation == Delete ? "delete" : "rename");
    SwappedFolderHookTask task(folder);
    EXPECT_EQ(operation(folder + L"\\a.txt", kLocal, task), FileActionResult::Failed);
    EXPECT_THAT(task.errors, ElementsAre(ERROR_SUCCESS)) << "the hook did not act";
    EXPECT_EQ(ReadTestFile(folder + L".was\\a.txt"), "infected");
    EXPECT_TRUE(GetFileAttributesW((folder + L".was\\a.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  }
}

/// As on Windows, the attributes given through a stream's handle are its owner's.
BOOL WINAPI SetThroughStreamOnOwner(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                    DWORD size) {
  wchar_t name[MAX_PATH];
  const DWORD length = GetFinalPathNameByHandleW(file, name, MAX_PATH, 0);
  const std::wstring_view path(name, length < MAX_PATH ? length : 0);
  const auto* basic = static_cast<const FILE_BASIC_INFO*>(information);
  if (kind == FileBasicInfo && path.ends_with(L":stream") && basic->FileAttributes != 0) {
    const std::wstring owner(path.substr(0, path.size() - std::wstring_view(L":stream").size()));
    return SetFileAttributesW(owner.c_str(), basic->FileAttributes);
  }
  return RealSetInformation()(file, kind, information, size);
}

TEST_F(FileOperations, TheOwnerOfADeletedStreamGetsItsAttributesBack) {
  const std::wstring stream = path_ + L":stream";
  WriteTestFile(stream, "infected");
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  const ImportPatch patch("SetFileInformationByHandle", &SetThroughStreamOnOwner);
  EXPECT_EQ(Delete(stream, kLocal, task_), FileActionResult::Done);
  EXPECT_FALSE(PathExists(stream));
  EXPECT_TRUE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_READONLY);
}

/// Once the stream is marked for deletion, another file takes its owner's name.
BOOL WINAPI DeleteThenReplaceOwner(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                   DWORD size) {
  const BOOL done = SetThroughStreamOnOwner(file, kind, information, size);
  if (kind == FileDispositionInfo) {
    const std::wstring owner = TestFolder() + L"\\a.txt";
    MoveFileExW(owner.c_str(), (owner + L".was").c_str(), 0);
    MoveFileExW((owner + L".other").c_str(), owner.c_str(), 0);
  }
  return done;
}

TEST_F(FileOperations, AFileThatTakesAStreamOwnersNameKeepsItsAttributes) {
  const std::wstring stream = path_ + L":stream";
  WriteTestFile(stream, "infected");
  WriteTestFile(path_ + L".other", "innocent");
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const ImportPatch patch("SetFileInformationByHandle", &DeleteThenReplaceOwner);
  EXPECT_EQ(Delete(stream, kLocal, task_), FileActionResult::Done);
  ASSERT_EQ(ReadTestFile(path_), "innocent");
  EXPECT_FALSE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(GetFileAttributesW((path_ + L".was").c_str()) & FILE_ATTRIBUTE_HIDDEN);
  DeleteFileW((path_ + L".was").c_str());
}

bool DeniesTheUser() {
  const bool denied = IsImpersonating();
  SetLastError(denied ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);
  return denied;
}

/// Deletions and moves; attributes may be changed by anyone.
BOOL WINAPI MoveOrDeleteAsProcessOnly(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                      void* information, DWORD size) {
  const bool refusable = kind == FileRenameInfo || kind == FileDispositionInfo;
  return !(refusable && DeniesTheUser()) && RealSetInformation()(file, kind, information, size);
}

TEST_F(FileOperations, ADeniedAdministratorIsHelpedByTheProcessOnlyOnALocalDrive) {
  ASSERT_TRUE(InitOsVersionFlags());
  const ImportPatch patch("SetFileInformationByHandle", &MoveOrDeleteAsProcessOnly);
  ASSERT_TRUE(SetThreadToken(nullptr, OwnImpersonationToken().get()));
  for (const auto operation : kBothOperations) {
    WriteTestFile(path_, "infected");
    EXPECT_EQ(operation(path_, LocationClass::Other, task_), FileActionResult::Failed);
    EXPECT_TRUE(PathExists(path_));
    EXPECT_EQ(operation(path_, kLocal, task_), FileActionResult::Done);
    EXPECT_FALSE(PathExists(path_));
    EXPECT_TRUE(IsImpersonating());
  }
  RevertToSelf();
}

TEST_F(FileOperations, AMoveAtTheRestartNamesTheRealSystemFolders) {
  static BOOL redirected = TRUE;
  g_isWow64 = true;
  g_systemFunctions.disableWow64Redirection = [](void**)
                                                  WINAPI -> BOOL { return !(redirected = FALSE); };
  g_systemFunctions.revertWow64Redirection = [](void*) WINAPI -> BOOL { return redirected = TRUE; };
  const ImportPatch move(
      "MoveFileExW",
      +[](const wchar_t*, const wchar_t*, DWORD) WINAPI -> BOOL { return !redirected; });
  EXPECT_TRUE(MoveOnReboot(path_ + L".$DIS", path_, ExistingTarget::Replace));
}

/// The number of entries in each access list that was set.
std::vector<int> g_accessListsSet;

DWORD WINAPI NoteAccessList(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, ACL* list,
                            ACL*) {
  g_accessListsSet.push_back(list->AceCount);
  return ERROR_SUCCESS;
}

class FileOperationsSerial : public FileOperations {
 protected:
  PendingMoves moves_;
  const ImportPatch<decltype(NoteAccessList)> patch_{"SetSecurityInfo", &NoteAccessList};
};

TEST_F(FileOperationsSerial, AFileInUseKeepsItsAccessList) {
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  const OwnedHandle held = HoldInUse(path_);
  for (const auto operation : kBothOperations) {
    EXPECT_EQ(operation(path_, LocationClass::Other, task_), FileActionResult::Failed);
    EXPECT_TRUE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_READONLY);
  }
  EXPECT_EQ(Delete(path_, kLocal, task_), FileActionResult::DoneAtRestart);
  EXPECT_THAT(g_accessListsSet, IsEmpty()) << "it is busy, not denied";
  EXPECT_THAT(moves_.List(TestFolder()), ElementsAre(L"a.txt > "));
}

TEST_F(FileOperationsSerial, AFileInUseIsRenamedAtTheRestartWhoeverMovesIt) {
  const OwnedHandle held = HoldInUse(path_);
  ByNameHookTask hooked;
  for (ChosenTask* task : std::initializer_list<ChosenTask*>{&task_, &hooked}) {
    EXPECT_EQ(Rename(path_, kLocal, *task), FileActionResult::DoneAtRestart);
  }
  EXPECT_THAT(hooked.errors, Contains(DWORD{ERROR_SHARING_VIOLATION}))
      << "the hook met the program";
  EXPECT_THAT(moves_.List(TestFolder()), ElementsAre(L"a.txt > a.0xt", L"a.txt > a.0xt"));
  EXPECT_EQ(ReadTestFile(path_), "infected");
}

TEST_F(FileOperationsSerial, AFileThatTheSystemOnlySaidItDeletedStaysAsItWas) {
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  WriteTestFile(Named(L"a.0xt"), "infected");  // For which a renaming deletes the file.
  const ImportPatch deletion(
      "SetFileInformationByHandle",
      +[](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size)
           WINAPI -> BOOL {
        return kind == FileDispositionInfo || RealSetInformation()(file, kind, information, size);
      });
  for (const auto operation : kBothOperations) {
    EXPECT_EQ(operation(path_, kLocal, task_), FileActionResult::Failed);
    EXPECT_EQ(ReadTestFile(path_), "infected");
    EXPECT_TRUE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_READONLY);
  }
  EXPECT_THAT(g_accessListsSet, IsEmpty()) << "the caller could delete it already";
  EXPECT_THAT(moves_.List(TestFolder()), IsEmpty());
}

/// As Windows may: the folder lets the caller delete the file, but until the file's own list is
/// replaced, nobody may change its attributes.
HANDLE WINAPI OpenUnlessAttributesAreKept(const wchar_t* path, DWORD access, DWORD sharing,
                                          SECURITY_ATTRIBUTES* security, DWORD disposition,
                                          DWORD flags, HANDLE model) {
  if ((access & FILE_WRITE_ATTRIBUTES) != 0 && g_accessListsSet.empty()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return RealFunction<decltype(CreateFileW)>(L"kernel32", "CreateFileW")(
      path, access, sharing, security, disposition, flags, model);
}

TEST_F(FileOperationsSerial, AReadOnlyFileGetsTheListThatLetsItsAttributesBeCleared) {
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  const ImportPatch open("CreateFileW", &OpenUnlessAttributesAreKept);
  {
    // A list that could not be put back is not replaced.
    const ImportPatch save(
        "GetSecurityInfo",
        +[](HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID*, PSID*, ACL**, ACL**,
            PSECURITY_DESCRIPTOR*) WINAPI -> DWORD { return ERROR_ACCESS_DENIED; });
    EXPECT_EQ(Delete(path_, kLocal, task_), FileActionResult::Failed);
    EXPECT_EQ(ReadTestFile(path_), "infected");
    EXPECT_THAT(g_accessListsSet, IsEmpty());
  }
  EXPECT_EQ(Delete(path_, kLocal, task_), FileActionResult::Done);
  EXPECT_FALSE(PathExists(path_));
  EXPECT_THAT(g_accessListsSet, ElementsAre(1));
}

/// As Windows does with a running program's image: it opens for deletion, and then refuses to go.
BOOL WINAPI RefuseToGo(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size) {
  if (kind != FileDispositionInfo) return RealSetInformation()(file, kind, information, size);
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

TEST_F(FileOperationsSerial, ARunningProgramIsDeletedAtTheRestartAndKeepsItsAccessList) {
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  const ImportPatch patch("SetFileInformationByHandle", &RefuseToGo);
  EXPECT_EQ(Delete(path_, LocationClass::Other, task_), FileActionResult::Failed);
  EXPECT_TRUE(GetFileAttributesW(path_.c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_THAT(moves_.List(TestFolder()), IsEmpty());
  EXPECT_EQ(Delete(path_, kLocal, task_), FileActionResult::DoneAtRestart);
  EXPECT_EQ(ReadTestFile(path_), "infected");
  EXPECT_THAT(moves_.List(TestFolder()), ElementsAre(L"a.txt > "));
  EXPECT_THAT(g_accessListsSet, IsEmpty()) << "it is busy, not denied";
}

// The list was replaced for a user who may not delete the file, and then the file turned out to be
// a running program: until the restart it stays, and so does its own list.
TEST_F(FileOperationsSerial, ARunningProgramThatTheUserMayNotDeleteGetsItsAccessListBack) {
  ASSERT_TRUE(SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY));
  const ImportPatch open("CreateFileW", &OpenUnlessAttributesAreKept);
  const ImportPatch patch("SetFileInformationByHandle", &RefuseToGo);
  EXPECT_EQ(Delete(path_, kLocal, task_), FileActionResult::DoneAtRestart);
  EXPECT_THAT(moves_.List(TestFolder()), ElementsAre(L"a.txt > "));
  ASSERT_THAT(g_accessListsSet, SizeIs(2)) << "the replaced list was not put back";
  EXPECT_EQ(g_accessListsSet[0], 1);
}

TEST_F(FileOperationsSerial, AStreamsOwnerKeepsItsRightsAndIsNotMovedAtTheRestart) {
  const std::wstring stream = path_ + L":stream";
  WriteTestFile(stream, "infected");
  {
    const OwnedHandle held = HoldInUse(stream);
    EXPECT_EQ(Rename(stream, kLocal, task_), FileActionResult::Failed);
  }
  EXPECT_EQ(Delete(stream, kLocal, task_), FileActionResult::Done);
  EXPECT_FALSE(PathExists(stream));
  EXPECT_TRUE(PathExists(path_));
  EXPECT_THAT(g_accessListsSet, IsEmpty());
  EXPECT_THAT(moves_.List(TestFolder()), IsEmpty());
}

}  // namespace
}  // namespace vqsm::test
