// An on-demand scan with the system-scan engine beside a file engine.

#include <gmock/gmock.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string_view>

#include "support/host.h"
#include "support/import_patch.h"
#include "support/owned_handle.h"
#include "support/system_engine.h"
#include "system/system_scan/quarantine_store.h"

namespace vqsm::test {
namespace {

using testing::AnyOf;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr uint32_t kFileEngineId = 3;
// Neither text contains the other, so the file engine detects the first and not the second.
constexpr char kInfected[] = "an infected program";
constexpr char kHarmless[] = "a harmless program";

/// What the system engine was asked to translate.
struct Question {
  // The engine is handed plain pointers; copying into strings keeps the question readable after
  // the call.
  std::string path;
  std::string text;
  uint32_t flags;
  uint32_t engineId;
};

// Scripts a system engine beside a file engine that detects kInfected. Outcomes and translation
// requests are recorded as they arrive, over all scans of a test, so the lists checked at the end
// cover each scan in order.
class WithSystemEngine : public testing::Test {
 protected:
  WithSystemEngine() {
    DetectContent(files_, kInfected, "Test.Bad");
    system_.methods[VQSM_KMT_METHOD_OUTCOME] = [this](const void* input, void*) {
      const auto& outcome = *static_cast<const KmtOutcomeInput*>(input);
      // The engine may be given the path in either of two spellings, the plain UTF-8 name or the
      // one used in events.
      EXPECT_THAT(outcome.path, AnyOf(name_, EventName(path_)));
      // The action is written in decimal and the flags in hex: action 4 with flags 0x42 for "Spy"
      // becomes "Spy 4 42".
      outcomes_.push_back((testing::Message() << outcome.shortName << ' ' << outcome.action << ' '
                                              << std::hex << outcome.flags)
                              .GetString());
    };
    system_.Script().On<KMT_TranslateZnaInfToZnaSE_t>(
        "KMT_TranslateZnaInfToZnaSE",
        [this](const char* path, const char* text, uint32_t flags, uint32_t, uint32_t engineId,
               uint32_t, ZnaseItem* item) {
          translations_.push_back({path, text, flags, engineId});
          // Without a translation the item is left as it was and the answer is false, which makes
          // the message untranslatable.
          if (system_.translation) *item = SystemEngine::Record(*system_.translation, 0);
          return system_.translation.has_value();
        });
    // Comes last, so that the scripts are in place before the engines are first called.
    host_.Start();
  }

  TaskLog Scan(uint32_t flags, uint32_t action = VQSM_ACTION_NONE) {
    return host_.Scan({.target = path_, .action = action, .flags = flags});
  }

  // An output of 1 objects to the deletion. Tests lift the veto again by erasing the method.
  void VetoEveryDeletion() {
    system_.methods[VQSM_KMT_METHOD_VETO] = [](const void*, void* output) {
      static_cast<KmtWordOutput*>(output)->value = 1;
    };
  }

  // The umlaut makes the wide and the UTF-8 form of the path differ, so a wrong conversion shows.
  // name_ is made from this member and must stay below it.
  const std::wstring path_ = TestHost::Files(L"Prögram.exe");
  const std::string name_ = ToUtf8(path_);
  std::vector<std::string> outcomes_;
  std::vector<Question> translations_;
  TestHost host_;
  // Its record comes first, and still it runs last.
  SystemEngine system_{host_.AddEngine(
      {VQSM_ENGINE_ID_SYSTEM, VQSM_ENGINE_KIND_SYSTEM, EngineExports::SystemScan()})};
  ScriptableEngine& files_ = host_.AddEngine({.id = kFileEngineId});
};

using SecondPass = WithSystemEngine;

TEST_F(SecondPass, ShowsOnlyUndetectedFilesAndOnlyOnRequest) {
  WriteTestFile(path_, kInfected);
  // The R shows the file engine's detection. The system engine isn't asked about this file, nor
  // about the harmless one when the flag is absent, as the empty list below proves.
  EXPECT_EQ(Scan(VQSM_SCAN_SYSTEM_ENGINES).order, "SREF");
  WriteTestFile(path_, kHarmless);
  EXPECT_EQ(Scan(0).order, "SEF");
  EXPECT_THAT(system_.fileScans, IsEmpty());

  EXPECT_EQ(Scan(VQSM_SCAN_SYSTEM_ENGINES).Totals().failures, 0U);
  ASSERT_EQ(system_.fileScans.size(), 1U);
  EXPECT_EQ(system_.fileScans[0].path.value(), EventName(path_));

  // An engine that answers 0 counts as one failure, although the file engine had nothing to
  // complain about.
  system_.Script().Answer("ZNASE_ScanFile", 0);
  EXPECT_EQ(Scan(VQSM_SCAN_SYSTEM_ENGINES).Totals().failures, 1U);
}

TEST_F(SecondPass, AFindingIsAnItemWhoseFileIsDeletedUnlessTheEngineObjects) {
  WriteTestFile(path_, kHarmless);
  // Finds the same item in whatever file it is asked about.
  system_.findInFile = [](const std::string&) { return SystemItem{}; };
  TaskLog log = Scan(VQSM_SCAN_SYSTEM_ENGINES, VQSM_ACTION_DELETE);
  ASSERT_EQ(log.order, "SIEF");
  // The delete action alone doesn't remove the item's file: 0x40 lacks the low bit that the
  // successful deletion below adds.
  EXPECT_EQ(log.items[0].flags, 0x40U);
  EXPECT_EQ(log.items[0].detection.itemFlags, 0x20000U);
  EXPECT_EQ(log.items[0].detection.objectName, name_);
  EXPECT_EQ(log.Totals().flaggedObjects, 1U);

  // Deletion hangs on this scan flag; the action stays at its default of none.
  const uint32_t deleting = VQSM_SCAN_SYSTEM_ENGINES | VQSM_SCAN_DELETE_ITEMS;
  VetoEveryDeletion();
  EXPECT_EQ(Scan(deleting).items.at(0).flags, 0x40U);
  ASSERT_TRUE(PathExists(path_));

  system_.methods.erase(VQSM_KMT_METHOD_VETO);
  EXPECT_EQ(Scan(deleting).items.at(0).flags, 0x41U);
  EXPECT_FALSE(PathExists(path_));
  // One outcome for each scan: not asked to delete, vetoed, deleted. The flags are 0x42, 0x41 and
  // 0x42, so the veto stands out.
  EXPECT_THAT(outcomes_, ElementsAre("Spy 0 42", "Spy 4 41", "Spy 4 42"));
  // The host deletes the file itself and never asks the engine to clean the item.
  EXPECT_THAT(system_.cleanings, IsEmpty());
}

TEST_F(SecondPass, EachFileOfAFolderGetsItsOwnItem) {
  std::vector<std::string> spies;
  for (int i = 0; i < 40; ++i) {
    // Multiples of 3 get the extension that the engine looks for: 0, 3 and so on to 39, which
    // makes 14 of the 40 files.
    const std::wstring path = TestHost::Files(std::to_wstring(i) + (i % 3 ? L".txt" : L".spy"));
    WriteTestFile(path, kHarmless);
    if (i % 3 == 0) spies.push_back(ToUtf8(path));
  }
  // The outcome method expects the path of the fixture's one file and would fail for these.
  system_.methods.clear();
  system_.Script().On<ZNASE_ScanFile_t>("ZNASE_ScanFile", [&](const ZnaseScanFileParams* params) {
    ZnaseItem item{.header = {sizeof(item), VQSM_SE_EVENT_ITEM}, .name = "Spy"};
    // Compared without regard to case, as the path may arrive in another case than it was written
    // in.
    if (_stricmp(std::strrchr(params->path, '.'), ".spy") == 0) {
      // The context ties the item to the file being scanned. Mixing up contexts would put an item
      // under the wrong name.
      system_.Send(item.header, params->context);
    }
  });
  const TaskLog log = host_.Scan({.target = TestHost::Files(), .flags = VQSM_SCAN_SYSTEM_ENGINES});

  std::vector<std::string> reported;
  for (const auto& item : log.items) reported.push_back(item.detection.objectName);
  // The order of the items is left open, but each marked file must appear exactly once and no
  // other may.
  EXPECT_THAT(reported, testing::UnorderedElementsAreArray(spies));
  EXPECT_EQ(log.Totals().flaggedObjects, spies.size());
}

TEST_F(WithSystemEngine, ASpywareMessageIsAnItemWhenItIsWantedAndTranslated) {
  WriteTestFile(path_, kHarmless);
  files_.OnScan([&](const ScanCall& call) {
    files_.CallHost(VQSM_CALLBACK_MESSAGE, 0, VQSM_MESSAGE_SPYWARE, "a message", call.contextId);
    return true;
  });
  // Without a flag that asks for such messages there is no item, and the engine isn't even asked:
  // the single translation counted below belongs to the next scan.
  EXPECT_EQ(Scan(0).order, "SEF");

  const TaskLog log = Scan(VQSM_SCAN_SPYWARE);
  ASSERT_EQ(log.order, "SIEF");
  EXPECT_STREQ(log.items[0].detection.family, "Spy.Family");
  EXPECT_EQ(log.items[0].detection.engineFlags, 0x40FFFFFFU);
  ASSERT_EQ(translations_.size(), 1U);
  EXPECT_EQ(translations_[0].path, EventName(path_));
  EXPECT_EQ(translations_[0].text, "a message");
  EXPECT_EQ(translations_[0].flags, 0x102U);
  // The question carries the id of the engine that sent the message, not that of the system
  // engine.
  EXPECT_EQ(translations_[0].engineId, kFileEngineId);

  // The type in the translation decides which flag lets the item through. As riskware it is
  // dropped from a spyware scan and reported by a riskware scan.
  system_.translation = {.type = "riskware"};
  EXPECT_EQ(Scan(VQSM_SCAN_SPYWARE).order, "SEF");
  EXPECT_EQ(Scan(VQSM_SCAN_RISKWARE).order, "SIEF");
  // The same scan that has just given an item gives none once the engine declines to translate.
  system_.translation = std::nullopt;
  EXPECT_EQ(Scan(VQSM_SCAN_RISKWARE).order, "SEF");
}

TEST_F(WithSystemEngine, ALockedFileIsReadFromTheEnginesCopy) {
  // This text isn't detected, so a detection can only come from the copy.
  WriteTestFile(path_, "unreadable");
  // A share mode of 0 makes every other open of the file fail for as long as the handle lives.
  const OwnedHandle lock(
      CreateFileW(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_THAT(Scan(0).detections, IsEmpty());

  const std::wstring copy = TestFolder() + L"\\copy";
  int copiesHeld = 0;
  system_.methods[VQSM_KMT_METHOD_COPY_FILE] = [&](const void* input, void* output) {
    EXPECT_EQ(lstrcmpiW(static_cast<const KmtPathInput*>(input)->path, path_.c_str()), 0);
    // The copy is written at the first request only, and the count keeps track of how many
    // requests are still unreleased.
    if (copiesHeld++ == 0) WriteTestFile(copy, kInfected);
    std::wcscpy(static_cast<KmtCopyOutput*>(output)->path, copy.c_str());
  };
  system_.methods[VQSM_KMT_METHOD_RELEASE_COPY] = [&](const void* input, void*) {
    EXPECT_EQ(static_cast<const KmtPathInput*>(input)->path, copy);
    // The copy is deleted with its last release, so a release too early would take it from another
    // holder.
    if (--copiesHeld != 0) return;
    EXPECT_TRUE(DeleteFileW(copy.c_str()));
  };
  const TaskLog log = Scan(0);
  ASSERT_EQ(log.order, "SREF");
  // The detection names the locked file itself, not the copy that was read. The count of 0 shows
  // that each copy was given back.
  EXPECT_EQ(log.detections[0].objectName, name_);
  EXPECT_EQ(log.Totals().failures, 0U);
  EXPECT_EQ(copiesHeld, 0);
}

/// The infected file is the one running program that the system engine lists.
class RunningProgram : public WithSystemEngine {
 protected:
  // The base constructor has already started the host, so the settings, items and methods here
  // take effect on a running one.
  RunningProgram() {
    WriteTestFile(path_, kInfected);
    WriteTestFile(frontEnd_, kHarmless);
    InstallQuarantineLibrary();
    host_.Set("IsEnginesUpdated", 1);
    system_.items = {{.data = "what was removed"}};
    system_.methods[VQSM_KMT_METHOD_FOLDER_LIST] = [this](const void*, void* output) {
      auto& list = *static_cast<KmtFolderListOutput*>(output);
      // The record starts at the list's first record, and the characters of the path follow
      // straight behind it.
      auto* record = reinterpret_cast<KmtFolderRecord*>(&list.firstRecord);
      list.recordCount = 1;
      *record = {
          .processIds = {GetCurrentProcessId()}, .processCount = 1, .pathLength = path_.size()};
      // Copies the characters without a terminator; the reader has pathLength to go by.
      path_.copy(reinterpret_cast<wchar_t*>(record + 1), path_.size());
    };
  }

  /// The pass takes no action, and its reports reach no host.
  void ScanPrograms() {
    // The order lacks an R although the listed program is infected. The target is a harmless file,
    // so what the log shows belongs to that alone.
    EXPECT_EQ(host_.Scan({.target = frontEnd_, .flags = VQSM_SCAN_RUNNING_PROGRAMS}).order, "SEF");
  }

  const std::wstring frontEnd_ = TestHost::BaseFolder() + L"\\vqav32.exe";
};

TEST_F(RunningProgram, ASystemWideInfectionIsLockedAndRemovedByALaterTask) {
  host_.Set("SystemScanMalware", 0x10);
  system_.systemWideName = "Wide.Spread";
  ScanPrograms();
  // The pass only notes the infection; the system scan that removes it waits for the next task.
  EXPECT_THAT(system_.systemScans, IsEmpty());

  // Drops the calls of the first pass, so the empty list below speaks for the removal task alone.
  files_.ForgetCalls();
  const TaskLog log = Scan(VQSM_SCAN_REMOVE_FIRST, VQSM_ACTION_CLEAN);
  EXPECT_THAT(files_.Calls(), IsEmpty());
  EXPECT_EQ(translations_.at(0).text, "\x01Test.Bad\x01");
  const auto& [params, path] = system_.systemScans.at(0);
  EXPECT_EQ(params.engineFlags, 0x4DFFFFFDU);
  // The engine is sent after the family from the translation, not the file engine's name or the
  // system-wide name.
  EXPECT_STREQ(params.targetText, "Spy.Family");
  EXPECT_EQ(path, name_);

  ASSERT_EQ(log.order, "SREF");
  // The file engine wasn't called in this task, so its id comes from what the earlier pass found.
  EXPECT_EQ(log.detections[0].engineId, kFileEngineId);
  const DetectionDetails& removed = log.detections[0].details;
  EXPECT_EQ(removed.resultCode, 202U);  // The engine has counted no disinfection.
  EXPECT_EQ(removed.flags & VQSM_PERMIT_MASK, 0x16000U);
  // The item result of the detection is the id under which the removed data can be found in
  // quarantine.
  EXPECT_EQ(QuarantinedObject(removed.itemResult).Data(), "what was removed");
  EXPECT_THAT(outcomes_, ElementsAre("Test.Bad 0 62", "Test.Bad 4 42"));

  // The lock is used up, so the same task now scans its target.
  WriteTestFile(path_, kHarmless);
  EXPECT_EQ(Scan(VQSM_SCAN_REMOVE_FIRST, VQSM_ACTION_CLEAN).order, "SEF");
  // Still the one scan from before.
  EXPECT_EQ(system_.systemScans.size(), 1U);
}

TEST_F(RunningProgram, ALockedInfectionThatWithstandsItsRemovalIsReportedAsFailed) {
  host_.Set("SystemScanMalware", 0x10);
  system_.systemWideName = "";
  // The first item resists and the second gives way. Both are tried, and the single failure is
  // enough for code 205.
  system_.items = {{.removable = false}, {}};
  ScanPrograms();
  const TaskLog log = Scan(VQSM_SCAN_REMOVE_FIRST, VQSM_ACTION_DELETE);
  EXPECT_EQ(log.detections.at(0).details.resultCode, 205U);
  EXPECT_EQ(system_.cleanings.size(), 2U);
}

TEST_F(RunningProgram, ALockedInfectionWhoseNameLeadsToAnotherFileByThenIsNotRemovedButScanned) {
  host_.Set("SystemScanMalware", 0x10);
  system_.systemWideName = "Wide.Spread";
  ScanPrograms();
  const std::wstring aside = TestHost::Files(L"aside");
  // The infected file lives on under another name, and a harmless one takes the name that was
  // locked.
  ASSERT_TRUE(MoveFileExW(path_.c_str(), aside.c_str(), 0));
  WriteTestFile(path_, kHarmless);
  const TaskLog log = Scan(VQSM_SCAN_REMOVE_FIRST, VQSM_ACTION_DELETE);
  EXPECT_THAT(system_.systemScans, IsEmpty());
  EXPECT_EQ(log.order, "SEF");
  // Both files must survive: the new one isn't the infected file, and the old one isn't followed
  // to its new name.
  EXPECT_EQ(ReadTestFile(path_), kHarmless);
  EXPECT_EQ(ReadTestFile(aside), kInfected);
}

TEST_F(RunningProgram, ALockedInfectionWhoseFileWasMadeAnewIsNotRemoved) {
  host_.Set("SystemScanMalware", 0x10);
  system_.systemWideName = "Wide.Spread";
  // ext4 gives a freed inode number to the next new file, and under Wine that number is most of
  // what makes a file itself.
  const std::wstring aside = TestHost::Files(L"aside");
  // One round frees the name by a move before the deletion, the other deletes the file where it
  // is.
  for (const bool movedFirst : {true, false}) {
    SCOPED_TRACE(movedFirst ? "moved aside and deleted" : "deleted at its name");
    WriteTestFile(path_, kInfected);
    // Each round locks a fresh infection, since the file of the round before is gone.
    ScanPrograms();
    if (movedFirst) {
      ASSERT_TRUE(MoveFileExW(path_.c_str(), aside.c_str(), 0));
      ASSERT_TRUE(DeleteFileW(aside.c_str()));
      EXPECT_FALSE(PathExists(aside));
    } else {
      ASSERT_TRUE(DeleteFileW(path_.c_str()));
      EXPECT_FALSE(PathExists(path_));  // Nothing keeps the deletion pending.
    }
    WriteTestFile(path_, kHarmless);
    // The scan finds the harmless content. Without a check of the file's identity the lock would
    // still match by name and the new file would be removed.
    EXPECT_EQ(Scan(VQSM_SCAN_REMOVE_FIRST, VQSM_ACTION_DELETE).order, "SEF");
    EXPECT_THAT(system_.systemScans, IsEmpty());
    EXPECT_EQ(ReadTestFile(path_), kHarmless);
  }
}

TEST_F(RunningProgram, NothingIsLockedWithoutTheSettingOrTheEnginesWord) {
  system_.systemWideName = "Wide.Spread";
  ScanPrograms();
  host_.Set("SystemScanMalware", 0x10);
  system_.systemWideName = std::nullopt;
  ScanPrograms();
  // The engine is asked in both passes, even when the setting is missing, so each pass fails to
  // lock for its own reason.
  ASSERT_EQ(system_.Script().CountOf("KMT_IsSystemWideInfection"), 2U);
  // The infection is detected by an ordinary scan, with 200 instead of the removal codes 202 and
  // 205.
  EXPECT_EQ(Scan(VQSM_SCAN_REMOVE_FIRST).detections.at(0).details.resultCode, 200U);
  EXPECT_THAT(system_.systemScans, IsEmpty());
}

TEST_F(WithSystemEngine, ATargetThatIsNotLockedIsRemovedByTheEngineAndFailingThatAsAFile) {
  WriteTestFile(path_, kInfected);
  const auto remove = [&] {
    return Scan(VQSM_SCAN_REMOVE_FIRST, VQSM_ACTION_DELETE).detections.at(0).details.resultCode;
  };
  // One item that the engine claims to remove is enough for 202, without the host touching the
  // file.
  system_.items = {{}};
  EXPECT_EQ(remove(), 202U);
  EXPECT_EQ(system_.cleanings.size(), 1U);
  ASSERT_TRUE(PathExists(path_));  // This engine only says that it removes.

  // Now the engine fails on its item and the veto stops the host's own deletion, so both ways are
  // closed and the result is 205.
  system_.items[0].removable = false;
  VetoEveryDeletion();
  EXPECT_EQ(remove(), 205U);
  ASSERT_TRUE(PathExists(path_));

  system_.methods.erase(VQSM_KMT_METHOD_VETO);
  // The engine still fails, but with the veto gone the file itself is deleted, which also counts
  // as 202.
  EXPECT_EQ(remove(), 202U);
  EXPECT_FALSE(PathExists(path_));
  EXPECT_THAT(outcomes_, ElementsAre("Test.Bad 4 42", "Test.Bad 4 41", "Test.Bad 4 42"));
}

/// Set while the scanned file is to make way for another once the scan lets go of it.
std::atomic<bool> g_swapScanned = false;

BOOL WINAPI CloseThenSwapScanned(HANDLE handle) {
  wchar_t name[MAX_PATH];
  // The name must be asked for before the close, as the handle is useless afterwards.
  const DWORD length = GetFinalPathNameByHandleW(handle, name, MAX_PATH, 0);
  // The call gives 0 for a handle without a file name, and a length of MAX_PATH or more when the
  // buffer is too small; in both cases the buffer can't be used.
  const bool scanned = g_swapScanned && length != 0 && length < MAX_PATH &&
                       std::wstring_view(name, length).ends_with(L"\\Prögram.exe");
  const BOOL closed = RealFunction<decltype(CloseHandle)>(L"kernel32", "CloseHandle")(handle);
  // The exchange lets a single close do the swap even if several threads get here together. It
  // comes after the real close, so that this handle no longer stands in the way of the move.
  if (scanned && g_swapScanned.exchange(false)) {
    MoveFileExW(TestHost::Files(L"Prögram.exe").c_str(), TestHost::Files(L"aside").c_str(), 0);
    MoveFileExW(TestHost::Files(L"other").c_str(), TestHost::Files(L"Prögram.exe").c_str(), 0);
  }
  return closed;
}

// The engine removes what it is given by its name, which may lead to another file by then.
TEST_F(WithSystemEngine, AFileThatAnotherTookThePlaceOfIsNotHandedToTheEngineForRemoval) {
  const ImportPatch<decltype(CloseHandle)> close(host_.Module(), "CloseHandle",
                                                 &CloseThenSwapScanned);
  files_.OnScan([this](const ScanCall& call) {
    const std::optional<std::string> content = files_.ReadObject(call);
    if (content == kInfected) files_.Detect(call.contextId, "Test.Bad");
    // Armed only after the infected content was read, so earlier closes swap nothing. An
    // unreadable object compares unequal and leaves it off.
    g_swapScanned = content == kInfected;
    return content.has_value();
  });
  WriteTestFile(path_, kInfected);
  WriteTestFile(TestHost::Files(L"other"), kHarmless);
  system_.items = {{}};
  const TaskLog log = Scan(VQSM_SCAN_REMOVE_FIRST, VQSM_ACTION_DELETE);
  // Checks that the swap took place and also clears the flag, so that a failure here can't reach a
  // later test.
  EXPECT_FALSE(g_swapScanned.exchange(false)) << "the file was never let go";
  ASSERT_EQ(log.detections.size(), 1U);
  EXPECT_EQ(log.detections[0].details.resultCode, 205U);
  // The item was there to be cleaned, so an empty list means that the engine was never asked.
  EXPECT_THAT(system_.cleanings, IsEmpty());
  EXPECT_EQ(ReadTestFile(path_), kHarmless);
  EXPECT_EQ(ReadTestFile(TestHost::Files(L"aside")), kInfected);
}

/// Set once the scanned file is detected: the next time that its name is opened, the file is
/// unlinked and a new one made at its name, which ext4 may give the unlinked file's inode number
/// when nothing has that file open any more.
std::atomic<bool> g_remakeScanned = false;

HANDLE WINAPI RemakeThenOpen(const wchar_t* name, DWORD access, DWORD share,
                             SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                             HANDLE templateFile) {
  // The name is compared first, so opening another file doesn't use up the flag.
  if (std::wstring_view(name).ends_with(L"\\Prögram.exe") && g_remakeScanned.exchange(false)) {
    // Moving the file away frees its name at once, even if an open handle delays the deletion that
    // follows.
    MoveFileExW(name, TestHost::Files(L"aside").c_str(), 0);
    DeleteFileW(TestHost::Files(L"aside").c_str());
    WriteTestFile(name, kHarmless);
  }
  // The open then goes on as asked and meets the new file, as if it had been replaced a moment
  // earlier.
  return RealFunction<decltype(CreateFileW)>(L"kernel32", "CreateFileW")(
      name, access, share, security, disposition, flags, templateFile);
}

TEST_F(WithSystemEngine, ANewFileThatTookTheDeletedOnesPlaceIsNotHandedToTheEngineForRemoval) {
  const ImportPatch<decltype(CreateFileW)> open(host_.Module(), "CreateFileW", &RemakeThenOpen);
  files_.OnScan([this](const ScanCall& call) {
    const std::optional<std::string> content = files_.ReadObject(call);
    if (content == kInfected) files_.Detect(call.contextId, "Test.Bad");
    g_remakeScanned = content == kInfected;
    return content.has_value();
  });
  system_.items = {{}};
  // Whether the new file gets the old one's inode number can differ from run to run, so several
  // runs make it likelier to meet that case.
  for (int run = 0; run < 6; ++run) {
    SCOPED_TRACE(run);
    WriteTestFile(path_, kInfected);
    const TaskLog log = Scan(VQSM_SCAN_REMOVE_FIRST, VQSM_ACTION_DELETE);
    EXPECT_FALSE(g_remakeScanned.exchange(false)) << "the name was never opened again";
    ASSERT_EQ(log.detections.size(), 1U);
    EXPECT_EQ(log.detections[0].details.resultCode, 205U);
    EXPECT_THAT(system_.cleanings, IsEmpty());
    EXPECT_EQ(ReadTestFile(path_), kHarmless);
  }
}

}  // namespace
}  // namespace vqsm::test
