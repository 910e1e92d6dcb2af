// What each action does to the disk, and what the host is told of it.

#include <algorithm>
#include <atomic>
#include <span>
#include <string_view>

#include "support/files_in_use.h"
#include "support/import_patch.h"
#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Only the actions that change the disk; with the others every file would stay as it was.
constexpr uint32_t kEveryAction[] = {VQSM_ACTION_CLEAN, VQSM_ACTION_DELETE, VQSM_ACTION_RENAME};

using FileActions = EitherRoadTest;
INSTANTIATE_FOR_EITHER_ROAD(FileActions);

// An unknown action still counts the detection but gets code 0 and outcome 0, and leaves the file
// alone. Renaming comes last because Bad.0xt stays infected in the folder, where a later case
// would find it as well.
TEST_P(FileActions, EachActionHasItsCodeItsCounterAndItsEffect) {
  const struct {
    uint32_t action;
    uint32_t code;
    uint32_t outcome;
    Counts counts;
    FolderContent left;
  } cases[] = {
      {VQSM_ACTION_NONE, 200, 1, {1, 0, 0, 0, 0}, {{L"Bad.txt", kInfected}}},
      {VQSM_ACTION_REPORT_ONLY, 200, 1, {1, 0, 0, 0, 0}, {{L"Bad.txt", kInfected}}},
      {/*unknown*/ 5, 0, 0, {1, 0, 0, 0, 0}, {{L"Bad.txt", kInfected}}},
      {VQSM_ACTION_CLEAN, 201, 2, {1, 1, 0, 0, 0}, {{L"Bad.txt", kHealthy}}},
      {VQSM_ACTION_DELETE, 202, 4, {1, 0, 1, 0, 0}, {}},
      {VQSM_ACTION_RENAME, 203, 3, {1, 0, 0, 1, 0}, {{L"Bad.0xt", kInfected}}},
  };
  // The case is copied, not bound by reference, because the healthy file is added to `left` below.
  for (auto [action, code, outcome, counts, left] : cases) {
    SCOPED_TRACE(action);
    WriteFiles({{L"Bad.txt", kInfected}, {L"good.txt", kHealthy}});
    const TaskLog log = Scan({}, action);
    ASSERT_THAT(Findings(log), ElementsAre("Bad.txt: " + std::to_string(code)));
    EXPECT_EQ(log.detections[0].details.outcome, outcome);
    EXPECT_EQ(log.detections[0].details.objectWord, 0x10001u);
    // The healthy file has an event too, though only the infected one has a detection.
    EXPECT_EQ(log.events.size(), 2u);
    EXPECT_EQ(CountsOf(log), counts);
    left[L"good.txt"] = kHealthy;
    EXPECT_EQ(ReadFiles(), left);
  }
}

// Compares the report byte by byte, so a field that is not set here has to arrive as zero, and
// text left behind in a name's buffer would show.
TEST_P(FileActions, TheReportNamesEngineObjectAndDetection) {
  WriteFiles({{L"Bad.txt", kInfected}});
  const TaskLog log = Scan(L"Bad.txt", VQSM_ACTION_NONE);
  // There must be exactly one detection: the comparison below ends with the shorter range, so an
  // empty list would give 0 as the first difference.
  ASSERT_EQ(log.order, "SREF");

  DetectionReport expected{.size = 4808, .version = 512, .engineId = 1, .taskId = log.taskId};
  expected.details = {.size = 3252,
                      .version = 512,
                      .taskId = log.taskId,
                      .outcome = 1,
                      .kind = 5,
                      .resultCode = 200,
                      .objectWord = 0x10001,
                      .flags = 0x800000 | 0xE000 | 1024};
  const std::string path = ToUtf8(TestHost::Files(L"Bad.txt"));
  strcpy(expected.engineName, "Engine1");
  strcpy(expected.objectName, path.c_str());
  strcpy(expected.details.objectName, path.c_str());
  strcpy(expected.details.shortName, "Test.Virus");
  strcpy(expected.details.detectionName, "Found Test.Virus here");
  const auto want = std::as_bytes(std::span(&expected, 1));
  const auto got = std::as_bytes(std::span(log.detections));
  // The position of the first difference is 4808, the full size, only if all bytes agree. A wrong
  // byte at position 20 would give 20, which points to the field at fault.
  EXPECT_EQ(std::ranges::mismatch(want, got).in1 - want.begin(), 4808) << "is the first difference";
}

// The side item adds 0x40 to the object word: 0x10001 becomes 0x10041. The name data.7z alone does
// not, as the refused rename of such a file in the next test shows.
TEST_P(FileActions, ASideItemAndANeutralNameAreMarked) {
  WriteFiles({{L"data.7z", kInfected}});
  messageFlags_ = VQSM_MESSAGE_SIDE_ITEM;
  const TaskLog log = Scan({}, VQSM_ACTION_NONE);
  ASSERT_THAT(Findings(log), ElementsAre("data.7z: 200"));
  EXPECT_EQ(log.detections[0].details.objectWord, 0x10041u);
  EXPECT_EQ(log.detections[0].details.flags & VQSM_PERMIT_MASK, 0x6000u);
}

// A refusal gives 205 and counts as a detection, but not as a failure. The upper half of the
// object word tells the cases apart: 3 for both kinds of mail store, 2 for the delegated document
// and 1 for the others.
TEST_P(FileActions, WhatMayNotBeRemovedStaysAndIsReportedAsFailed) {
  const struct {
    const char* why;
    std::wstring name;
    std::string content;
    uint32_t action;
    uint32_t flags;
    uint32_t objectWord;
  } cases[] = {
      {"mailbox", L"inbox", "From a@b\n" + kInfected, VQSM_ACTION_DELETE, 0, 0x30001},
      {"personal folders", L"mail.pst", "!BDN" + kInfected, VQSM_ACTION_RENAME, 0, 0x30001},
      {"neutral name", L"data.7z", kInfected, VQSM_ACTION_RENAME, 0, 0x10001},
      {"delegated", L"a.doc", "\xD0\xCF\x11\xE0" + kInfected, VQSM_ACTION_DELETE,
       VQSM_SCAN_DELEGATED, 0x20001},
      {"quarantine", L"a.txt", kInfected, VQSM_ACTION_DELETE, VQSM_SCAN_QUARANTINE, 0x10001},
  };
  FolderContent files;
  for (const auto& [why, name, content, action, flags, objectWord] : cases) {
    SCOPED_TRACE(why);
    // The files pile up from case to case, so the comparison at the end of each one also covers
    // those that earlier cases left in place.
    files[name] = content;
    WriteFiles(files);
    const TaskLog log = Scan(name, action, flags);
    ASSERT_THAT(Findings(log), ElementsAre(ToUtf8(name) + ": 205"));
    EXPECT_EQ(log.detections[0].details.objectWord, objectWord);
    EXPECT_EQ(CountsOf(log), (Counts{1, 0, 0, 0, 0}));
    EXPECT_EQ(ReadFiles(), files);
  }
}

/// Wine lists no streams, but opens one by its name.
TEST_P(FileActions, OfAnInfectedStreamOnlyTheStreamIsCleanedOrDeleted) {
  // The part after the colon names a stream within a.txt. The file's main content is healthy from
  // the start and has to survive both the cleaning and the deletion of the stream.
  const std::wstring stream = TestHost::Files(L"a.txt:hidden");
  WriteFiles({{L"a.txt", kHealthy}});
  WriteTestFile(stream, "its own" + kVirus);
  EXPECT_THAT(Findings(Scan(L"a.txt:hidden", VQSM_ACTION_CLEAN)), ElementsAre("a.txt:hidden: 201"));
  EXPECT_EQ(ReadTestFile(stream), "its own");
  WriteTestFile(stream, kInfected);
  EXPECT_THAT(Findings(Scan(L"a.txt:hidden", VQSM_ACTION_DELETE)),
              ElementsAre("a.txt:hidden: 202"));
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kHealthy}}));
}

// The engine detects and then withdraws within the same call. No R appears in the order, so the
// host is told of no detection, and the deletion that was asked for does not happen.
TEST_P(FileActions, AWithdrawnDetectionHasNoConsequence) {
  WriteFiles({{L"a.txt", kInfected}});
  engine_.OnScan([&](const ScanCall& call) {
    Look(call);
    return engine_.CallHost(VQSM_CALLBACK_WITHDRAW_DETECTION, 0, 0, nullptr, call.contextId) != 0;
  });
  EXPECT_EQ(Scan({}, VQSM_ACTION_DELETE).order, "SEF");
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}}));
}

// A rename puts a digit in place of the extension's first letter and takes the first free one.
// Here 0 and 2 are taken by files and 1 by a folder, so a.txt becomes a.3xt.
TEST_P(FileActions, ARenameNeverOverwrites) {
  WriteFiles({{L"a.txt", kInfected}, {L"a.0xt", "first"}, {L"a.2xt", "third"}});
  CreateTestFolders(TestHost::Files(L"a.1xt"));
  const FolderContent after{{L"a.0xt", "first"}, {L"a.2xt", "third"}, {L"a.3xt", kInfected}};
  EXPECT_THAT(Findings(Scan(L"a.txt", VQSM_ACTION_RENAME)), ElementsAre("a.txt: 203"));
  EXPECT_EQ(ReadFiles(), after);

  // The same infection again: its twin is there already.
  WriteFiles({{L"a.txt", kInfected}});
  // a.3xt already holds the same bytes, so no a.4xt appears. The source is gone all the same, and
  // the scan counts it as renamed.
  const TaskLog again = Scan(L"a.txt", VQSM_ACTION_RENAME);
  EXPECT_THAT(Findings(again), ElementsAre("a.txt: 203"));
  EXPECT_EQ(CountsOf(again), (Counts{1, 0, 0, 1, 0}));
  EXPECT_EQ(ReadFiles(), after);
}

TEST_P(FileActions, AwkwardNamesAreActedOnAndTheirLookalikesAreNot) {
  // The backslash splits the name into a folder of 150 characters and a file of 149. Each part is
  // allowed on its own, but the whole path is longer than MAX_PATH.
  std::wstring deep(300, L'd');
  deep[150] = L'\\';
  // Ordinary Win32 path handling drops a trailing dot or blank, so an action on "dot.txt." could
  // hit "dot.txt" instead. These healthy files must therefore be there, unchanged, after every
  // step.
  const FolderContent lookalikes{{L"dot.txt", kHealthy}, {L"blank.txt", kHealthy}};
  WriteFiles(lookalikes);
  for (const std::wstring& name : {deep, std::wstring(L"dot.txt."), std::wstring(L"blank.txt "),
                                   std::wstring(L"nul.txt"), std::wstring(L"\u0416\u4E2D.txt")}) {
    SCOPED_TRACE(ToUtf8(name));
    WriteFiles({{name, kInfected}});
    EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_CLEAN)), ElementsAre(ToUtf8(name) + ": 201"));
    EXPECT_EQ(ReadTestFile(TestHost::Files(name)), kHealthy);
    // The cleaning above left the file healthy, so it has to be infected again for the deletion to
    // find anything.
    WriteFiles({{name, kInfected}});
    EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_DELETE)), ElementsAre(ToUtf8(name) + ": 202"));
    EXPECT_FALSE(PathExists(TestHost::Files(name)));
    EXPECT_EQ(ReadFiles(), lookalikes);
  }
}

TEST_P(FileActions, AReadOnlyFileIsActedOnAndGetsItsAttributesBack) {
  const auto isReadOnly = [](const wchar_t* name) {
    const DWORD attributes = GetFileAttributesW(TestHost::Files(name).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first check a missing file would
    // pass as read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
  };
  // The last name is one whose rename is refused, which checks that the attribute also comes back
  // when the action fails after all.
  for (const wchar_t* name : {L"clean.txt", L"rename.txt", L"delete.txt", L"stays.7z"}) {
    WriteFiles({{name, kInfected}});
    ASSERT_TRUE(SetFileAttributesW(TestHost::Files(name).c_str(), FILE_ATTRIBUTE_READONLY));
  }
  Scan(L"clean.txt", VQSM_ACTION_CLEAN);
  Scan(L"rename.txt", VQSM_ACTION_RENAME);
  Scan(L"delete.txt", VQSM_ACTION_DELETE);
  Scan(L"stays.7z", VQSM_ACTION_RENAME);
  EXPECT_EQ(ReadFiles(),
            (FolderContent{
                {L"clean.txt", kHealthy}, {L"rename.0xt", kInfected}, {L"stays.7z", kInfected}}));
  EXPECT_TRUE(isReadOnly(L"clean.txt"));
  EXPECT_TRUE(isReadOnly(L"rename.0xt"));
  EXPECT_TRUE(isReadOnly(L"stays.7z"));
}

TEST_P(FileActions, ManyFilesAtOnceEachGetTheirOwnOutcome) {
  for (const uint32_t action : kEveryAction) {
    FolderContent expected;
    // WriteFiles leaves other files in place, so what the previous action left has to be removed
    // first.
    for (const auto& [name, content] : ReadFiles()) DeleteFileW(TestHost::Files(name).c_str());
    for (int i = 0; i < 40; ++i) {
      const std::wstring stem = std::to_wstring(i);
      // The number makes each content unique, so a result that ends up in another file's place
      // would show. Files with even numbers are infected, 20 of the 40.
      const std::string own = kHealthy + std::to_string(i);
      const bool infected = i % 2 == 0;
      WriteFiles({{stem + L".txt", infected ? own + kVirus : own}});
      if (!infected || action == VQSM_ACTION_CLEAN) expected[stem + L".txt"] = own;
      if (infected && action == VQSM_ACTION_RENAME) expected[stem + L".0xt"] = own + kVirus;
    }
    const EngHostScanEvent totals = Scan({}, action).Totals();
    // Each action moves just one of these counters, so the sum serves all three; the folder's
    // content below shows that it was the right action.
    EXPECT_EQ(totals.disinfectedObjects + totals.deletedObjects + totals.renamedObjects, 20u);
    EXPECT_EQ(ReadFiles(), expected) << action;
  }
}

// ---- Cleaning that does not go smoothly ----
// After a failed cleaning the secondary action applies, which by the built-in rules is to report.

using Cleaning = EitherRoadTest;
INSTANTIATE_FOR_EITHER_ROAD(Cleaning);

// The file carries more than one virus, so a single pass is not enough. However many passes it
// takes, the host gets one finding and one cleaned object, and the copy that the flag asks for is
// not left behind.
TEST_P(Cleaning, GoesOnUntilTheEngineFindsNothingMore) {
  WriteFiles({{L"a.txt", kInfected + kVirus + kVirus}});
  const TaskLog log = Scan({}, VQSM_ACTION_CLEAN, VQSM_SCAN_COPY_BEFORE_CLEAN);
  EXPECT_THAT(Findings(log), ElementsAre("a.txt: 201"));
  EXPECT_EQ(CountsOf(log), (Counts{1, 1, 0, 0, 0}));
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kHealthy}}));
}

// None of these engines touches the file; they differ in what they say and return. Each case must
// end as a report, code 200, with the file unchanged, and only a false claim of success counts as
// a failure.
TEST_P(Cleaning, IsNoSuccessUnlessTheEngineReallyCleaned) {
  const auto answer = [&](std::optional<bool> cleaned, bool result) {
    // The answers are captured by value because the handler is called after `answer` has returned.
    return [=, this](const ScanCall& call) {
      if (cleaned) Say(call.contextId, *cleaned);
      return result;
    };
  };
  const struct {
    const char* engine;
    std::function<bool(const ScanCall&)> clean;
    // An engine that does not clean is not asked again, which makes two calls. One that keeps
    // claiming success is asked repeatedly, but only up to 60 calls, so the scan comes to an end.
    size_t calls;
    uint32_t failures;
  } cases[] = {
      {"cannot", answer(false, true), 2, 0},
      {"says nothing", answer(std::nullopt, true), 2, 0},
      {"fails", answer(std::nullopt, false), 2, 0},
      {"claims it and fails", answer(true, false), 2, 1},
      {"claims it and finds it again", answer(true, true), 60, 1},
  };
  WriteFiles({{L"a.txt", kInfected}});
  for (const auto& [engine, clean, calls, failures] : cases) {
    SCOPED_TRACE(engine);
    clean_ = clean;
    engine_.ForgetCalls();
    const TaskLog log = Scan({}, VQSM_ACTION_CLEAN);
    ASSERT_THAT(Findings(log), ElementsAre("a.txt: 200"));
    EXPECT_EQ(log.detections[0].details.outcome, 1u);
    EXPECT_EQ(log.detections[0].details.flags & VQSM_FOLLOW_UP_MASK, 1024u);
    EXPECT_EQ(CountsOf(log), (Counts{1, 0, 0, 0, failures}));
    EXPECT_EQ(engine_.CountOf("ZNA_ScanFileEx"), calls);
    EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}}));
  }
}

// The first engine detects whatever the file contains and never cleans, while the other really
// cuts off the virus. The file ends up healthy, yet the result stays 200 under the first engine's
// name, because its detection was never resolved.
TEST_P(Cleaning, AnotherEnginesSuccessDoesNotHideAnInfectionThatStays) {
  ScriptableEngine& second = host_.AddEngine({.id = 2});
  // Whichever engine comes first finds what it cannot clean.
  std::atomic<ScriptableEngine*> first = nullptr;
  // The handler keeps its own copy of the engine's pointer, since the loop variable is gone by the
  // time of the scan, but shares `first` with the other handler.
  for (ScriptableEngine* engine : {&engine_, &second}) {
    engine->OnScan([&, engine](const ScanCall& call) {
      if (!first) first = engine;
      if (first == engine) return engine->Detect(call.contextId, "Test.Stubborn") != 0;
      return (call.flags & VQSM_ENGINE_SCAN_CLEAN) ? CutOffVirus(call) : Look(call);
    });
  }
  WriteFiles({{L"a.txt", kInfected}});
  const TaskLog log = Scan({}, VQSM_ACTION_CLEAN);
  ASSERT_THAT(Findings(log), ElementsAre("a.txt: 200"));
  EXPECT_STREQ(log.detections[0].details.shortName, "Test.Stubborn");
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kHealthy}}));
}

// Here the first engine judges by the content and merely never cleans. Once the second has cut off
// the virus, the first finds nothing more, so the result is 201 and not the 200 of the test above.
TEST_P(Cleaning, ByALaterEngineCountsWhenTheFirstThenFindsNothing) {
  ScriptableEngine& second = host_.AddEngine({.id = 2});
  std::atomic<ScriptableEngine*> first = nullptr;
  for (ScriptableEngine* engine : {&engine_, &second}) {
    engine->OnScan([&, engine](const ScanCall& call) {
      if (!first) first = engine;
      const bool cleans = first != engine && (call.flags & VQSM_ENGINE_SCAN_CLEAN);
      return cleans ? CutOffVirus(call) : Look(call);
    });
  }
  WriteFiles({{L"a.txt", kInfected}});
  EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_CLEAN)), ElementsAre("a.txt: 201"));
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kHealthy}}));
}

// Every engine call cancels the task, the very first included. The infection that was found is
// still dealt with, and the report has to match the disk: 201 with a healthy file, then 202 with
// an empty folder.
TEST_P(Cleaning, ACancelDoesNotHideWhatWasDoneToTheFile) {
  std::atomic<uint32_t> taskId = 0;
  engine_.OnScan([&](const ScanCall& call) {
    host_.Cancel(taskId);
    return (call.flags & VQSM_ENGINE_SCAN_CLEAN) ? CutOffVirus(call) : Look(call);
  });
  const auto scan = [&](uint32_t action) {
    WriteFiles({{L"a.txt", kInfected}});
    // The callback passes on the task's number, which the engine's handler needs for the cancel.
    return Findings(Scan({}, action, 0, [&](const TaskLog& log) { taskId = log.taskId; }));
  };
  EXPECT_THAT(scan(VQSM_ACTION_CLEAN), ElementsAre("a.txt: 201"));
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kHealthy}}));
  EXPECT_THAT(scan(VQSM_ACTION_DELETE), ElementsAre("a.txt: 202"));
  EXPECT_THAT(ReadFiles(), IsEmpty());
}

std::atomic<int> g_healthyIdentityReads = 0;

// Counts the call if the handle's path has a part that begins with "good", then passes it on, so
// the scan gets real answers.
BOOL WINAPI CountHealthyIdentityReads(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  wchar_t name[MAX_PATH];
  const DWORD length = GetFinalPathNameByHandleW(file, name, MAX_PATH, 0);
  // The function returns 0 on failure and the size it needs if the buffer is too small; in both
  // cases `name` holds no usable path.
  if (length != 0 && length < MAX_PATH &&
      std::wstring_view(name, length).find(L"\\good") != std::wstring_view::npos) {
    ++g_healthyIdentityReads;
  }
  return RealFunction<decltype(GetFileInformationByHandle)>(
      L"kernel32", "GetFileInformationByHandle")(file, information);
}

/// Under Wine a file's identity costs more to read than the scan of a small file, as its volume's
/// serial comes from another process: only a file that may be acted on has it read.
TEST_P(FileActions, NoFileThatIsNotActedOnHasItsIdentityRead) {
  host_.Start();
  started_ = true;
  const ImportPatch<decltype(GetFileInformationByHandle)> reads(
      host_.Module(), "GetFileInformationByHandle", &CountHealthyIdentityReads);
  FolderContent files{{L"Bad.txt", kInfected}};
  // The names match what the counting function looks for, so reads for the infected file, which is
  // acted on, do not count.
  for (int file = 0; file < 20; ++file) files[L"good" + std::to_wstring(file) + L".txt"] = kHealthy;
  WriteFiles(files);
  g_healthyIdentityReads = 0;
  EXPECT_THAT(Findings(Scan({}, VQSM_ACTION_DELETE)), ElementsAre("Bad.txt: 202"));
  files.erase(L"Bad.txt");
  EXPECT_EQ(ReadFiles(), files);
  EXPECT_EQ(g_healthyIdentityReads, 0);
}

// ---- Files that are in use ----

TEST_P(FileActions, AFileThatTheSystemOnlySaysItDeletedIsReportedAsStaying) {
  host_.Start();
  started_ = true;
  // Some systems answer before the file's last handle closes, and then fail at the deletion.
  const ImportPatch<decltype(SetFileInformationByHandle)> deletion(
      host_.Module(), "SetFileInformationByHandle",
      +[](HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information, DWORD size)
           WINAPI -> BOOL {
        return kind == FileDispositionInfo ||
               RealFunction<decltype(SetFileInformationByHandle)>(
                   L"kernel32", "SetFileInformationByHandle")(file, kind, information, size);
      });
  // Both ways are tried, with and without a copy, as each has to notice that the file is still
  // there.
  for (const uint32_t flags : {0u, VQSM_SCAN_COPY_BEFORE_CLEAN}) {
    SCOPED_TRACE(flags);
    WriteFiles({{L"a.txt", kInfected}});
    const TaskLog log = Scan(L"a.txt", VQSM_ACTION_DELETE, flags);
    ASSERT_THAT(Findings(log), ElementsAre("a.txt: 205"));
    EXPECT_EQ(log.detections[0].details.flags & VQSM_DETECTION_REBOOT_NEEDED, 0u);
    EXPECT_EQ(CountsOf(log), (Counts{1, 0, 0, 0, 0}));
    EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}}));
  }
}

TEST_P(FileActions, AFileThatOthersMayDeleteIsDeletedWhenTheirHandleCloses) {
  WriteFiles({{L"a.txt", kInfected}, {L"b.txt", kHealthy}});
  // Sharing for deletion lets the scan delete the file while it is open here, so no restart is
  // needed. Windows removes it only when the last handle closes, which is why the handle goes
  // before the folder is read.
  OwnedHandle held = HoldInUse(TestHost::Files(L"a.txt"), FILE_SHARE_READ | FILE_SHARE_DELETE);
  const TaskLog log = Scan(L"a.txt", VQSM_ACTION_DELETE);
  ASSERT_THAT(Findings(log), ElementsAre("a.txt: 202"));
  EXPECT_EQ(log.detections[0].details.flags & VQSM_DETECTION_REBOOT_NEEDED, 0u);
  EXPECT_EQ(CountsOf(log), (Counts{1, 0, 1, 0, 0}));
  held.reset();
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"b.txt", kHealthy}}));
}

/// Set while another program is to move the file away as the scan deletes it.
std::atomic<bool> g_moveAway = false;

BOOL WINAPI MoveAwayThenSetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                       void* information, DWORD size) {
  // The exchange clears the flag, so only the first deletion after it was set is preceded by the
  // move.
  if (kind == FileDispositionInfo && g_moveAway.exchange(false)) {
    MoveFileExW(TestHost::Files(L"a.txt").c_str(), TestHost::Files(L"a.0xt").c_str(), 0);
  }
  return RealFunction<decltype(SetFileInformationByHandle)>(
      L"kernel32", "SetFileInformationByHandle")(file, kind, information, size);
}

// Another scan renames the file, say, while this one deletes it. Some systems delete what bears
// the name that the file had when it was opened, not the file.
TEST_P(FileActions, AFileThatIsReportedDeletedIsGoneWhatAnotherProgramDidMeanwhile) {
  host_.Start();
  started_ = true;
  const ImportPatch<decltype(SetFileInformationByHandle)> deletion(
      host_.Module(), "SetFileInformationByHandle", &MoveAwayThenSetInformation);
  WriteFiles({{L"a.txt", kInfected}});
  g_moveAway = true;
  const TaskLog log = Scan(L"a.txt", VQSM_ACTION_DELETE);
  // A flag that is still set means that no deletion was tried. The exchange also clears it, so it
  // cannot disturb a later test.
  EXPECT_FALSE(g_moveAway.exchange(false)) << "nothing was deleted";
  ASSERT_EQ(log.detections.size(), 1u);
  const uint32_t code = log.detections[0].details.resultCode;
  // Either result is accepted if it is true: with 202 the file must be gone under its new name
  // too, and with any other code it must be at a.0xt with its content intact.
  const FolderContent left = code == 202 ? FolderContent{} : FolderContent{{L"a.0xt", kInfected}};
  EXPECT_EQ(ReadFiles(), left) << code;
}

// The file is written first and then held open for the whole test. Members are destroyed in
// reverse order, so the handle is closed before the record of pending moves goes.
class FileInUseSerial : public EitherRoadTest {
 protected:
  FileInUseSerial() {
    WriteFiles({{L"a.txt", kInfected}});
    held_ = HoldInUse(TestHost::Files(L"a.txt"));
  }

  /// Expects that result, and that a restart is asked for exactly when it is a success.
  void ExpectResult(uint32_t action, uint32_t code, const Counts& counts, uint32_t flags = 0) {
    const TaskLog log = Scan(L"a.txt", action, flags);
    ASSERT_THAT(Findings(log), ElementsAre("a.txt: " + std::to_string(code)));
    // The conditional applies to the whole comparison: 200 and 205 expect no flag, while 201, 202
    // and 203 expect 0x10.
    EXPECT_EQ(log.detections[0].details.flags & 0x10, code == 200 || code == 205 ? 0u : 0x10u);
    EXPECT_EQ(CountsOf(log), counts);
  }
  std::vector<std::wstring> Pending() const { return moves_.List(TestHost::Files()); }

  PendingMoves moves_{host_.Module()};
  OwnedHandle held_;
};
INSTANTIATE_FOR_EITHER_ROAD(FileInUseSerial);

// The name a.0xt is taken, so the rename is planned to a.1xt. An empty target stands for a
// deletion. Nothing in the folder changes before the restart, so both requests can be made in turn
// for the same file.
TEST_P(FileInUseSerial, IsDeletedOrRenamedAtTheNextRestart) {
  WriteFiles({{L"a.0xt", "taken"}});
  ExpectResult(VQSM_ACTION_RENAME, 203, {1, 0, 0, 1, 0});
  ExpectResult(VQSM_ACTION_DELETE, 202, {1, 0, 1, 0, 0});
  EXPECT_THAT(Pending(), ElementsAre(L"a.txt > a.1xt", L"a.txt > "));
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}, {L"a.0xt", "taken"}}));
}

TEST_P(FileInUseSerial, IsCleanedThroughACopy) {
  ExpectResult(VQSM_ACTION_CLEAN, 201, {1, 1, 0, 0, 0});
  // The leading exclamation mark is how Windows notes that the move may replace an existing file,
  // which it must, as a.txt is still there. The rename above has no such mark.
  EXPECT_THAT(Pending(), ElementsAre(L"a.txt.$DIS > !a.txt"));
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}, {L"a.txt.$DIS", kHealthy}}));
}

/// Set while the scan is to find another file in the place of its copy once it lets go of that.
std::atomic<bool> g_swapCopy = false;

// The path must be read before the handle is closed, and the swap must come after, when the copy
// is no longer open. Testing `copy` first keeps other handles from using up the flag.
BOOL WINAPI CloseThenSwapCopy(HANDLE handle) {
  wchar_t name[MAX_PATH];
  const DWORD length = GetFinalPathNameByHandleW(handle, name, MAX_PATH, 0);
  const bool copy =
      length != 0 && length < MAX_PATH && std::wstring_view(name, length).ends_with(L".$DIS");
  const BOOL closed = RealFunction<decltype(CloseHandle)>(L"kernel32", "CloseHandle")(handle);
  if (copy && g_swapCopy.exchange(false)) {
    MoveFileExW(TestHost::Files(L"other").c_str(), TestHost::Files(L"a.txt.$DIS").c_str(),
                MOVEFILE_REPLACE_EXISTING);
  }
  return closed;
}

// The swap is armed only in the second cleaning call, so the copy is replaced when the scan lets
// go of it afterwards. Discarding the copy by its name alone would then delete the innocent file.
TEST_P(FileInUseSerial, ACopyThatIsReplacedBeforeItIsDiscardedIsLeftAsItWas) {
  const ImportPatch<decltype(CloseHandle)> close(host_.Module(), "CloseHandle", &CloseThenSwapCopy);
  WriteFiles({{L"other", "innocent"}});
  int calls = 0;
  clean_ = [&](const ScanCall& call) {
    // The engine is asked first to clean the file itself, then its copy, which it cannot.
    if (++calls == 1) return CutOffVirus(call);
    g_swapCopy = true;
    Say(call.contextId, /*cleaned=*/false);
    return true;
  };
  ExpectResult(VQSM_ACTION_CLEAN, 200, {1, 0, 0, 0, 0});
  EXPECT_FALSE(g_swapCopy.exchange(false)) << "the copy was never let go";
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}, {L"a.txt.$DIS", "innocent"}}));
  EXPECT_THAT(Pending(), IsEmpty());
}

// Here the swap is armed before the scan, so the first close of the copy triggers it. The stranger
// must be neither changed nor planned as the replacement for a.txt at the next restart.
TEST_P(FileInUseSerial, AFileThatTakesTheCopysPlaceBeforeTheEngineOpensItIsNotCleaned) {
  const ImportPatch<decltype(CloseHandle)> close(host_.Module(), "CloseHandle", &CloseThenSwapCopy);
  WriteFiles({{L"other", "innocent"}});
  // The copy is made, closed and at once replaced, before any engine is given it.
  g_swapCopy = true;
  ExpectResult(VQSM_ACTION_CLEAN, 200, {1, 0, 0, 0, 0});
  EXPECT_FALSE(g_swapCopy.exchange(false)) << "no copy was made";
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}, {L"a.txt.$DIS", "innocent"}}));
  EXPECT_THAT(Pending(), IsEmpty());
}

// Three cases follow: a delegated scan, a copy's name that is already taken, and an engine that
// spoils the copy without claiming to have cleaned it. In each one a.txt stays infected and counts
// only as detected.
TEST_P(FileInUseSerial, StaysAsItIsWhenNoCopyHelps) {
  const Counts onlyDetected{1, 0, 0, 0, 0};
  ExpectResult(VQSM_ACTION_CLEAN, 200, onlyDetected, VQSM_SCAN_DELEGATED);

  const FolderContent withStranger{{L"a.txt", kInfected}, {L"a.txt.$DIS", "not ours" + kVirus}};
  // The map is sorted by name, so its last entry is the stranger; a.txt, which is held open, is
  // not written again.
  WriteFiles({*withStranger.rbegin()});
  ExpectResult(VQSM_ACTION_CLEAN, 205, onlyDetected);
  EXPECT_EQ(ReadFiles(), withStranger);
  // The name has to be free again so that the last case can make its copy.
  DeleteFileW(TestHost::Files(L"a.txt.$DIS").c_str());

  clean_ = [&](const ScanCall& call) {
    engine_.RewriteObject(call, "ruined");
    return true;
  };
  ExpectResult(VQSM_ACTION_CLEAN, 200, onlyDetected);
  // The spoiled copy is gone, and the check below makes sure that it is not waiting to replace
  // a.txt either.
  EXPECT_EQ(ReadFiles(), (FolderContent{{L"a.txt", kInfected}}));
  EXPECT_THAT(Pending(), IsEmpty());
}

}  // namespace
}  // namespace vqsm::test
