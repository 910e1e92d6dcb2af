// Which objects a scan meets, on which threads, and what the host hears of them.
#include <winioctl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <set>
#include <utility>

#include "support/export_patch.h"
#include "support/host.h"
#include "support/owned_handle.h"
#include "support/test_signal.h"
#include "vqsm/rootkit_engine.h"

namespace vqsm::test {
namespace {

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::EndsWith;
using testing::Ge;
using testing::Le;
using testing::Not;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;

class FolderScan : public testing::Test {
 protected:
  FolderScan() { DetectContent(engine_, "bad", "Test.Bad"); }

  /// Gives the name that the file's event has.
  static std::string Make(const std::wstring& name, std::string_view content = "good") {
    WriteTestFile(TestHost::Files(name), content);
    return EventName(TestHost::Files(name));
  }

  static void MakeMany(int count) {
    for (int i = 0; i < count; ++i) Make(std::to_wstring(i % 3) + L"\\" + std::to_wstring(i));
  }

  static OwnedHandle Lock(const std::wstring& name) {
    return OwnedHandle(CreateFileW(TestHost::Files(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
  }

  TaskLog ScanAll(const TaskObserver& observer = {}) const {
    return host_.Scan({.target = TestHost::Files()}, observer);
  }

  TestHost host_;
  ScriptableEngine& engine_ = host_.AddEngine();
};

/// Files of every awkward sort; six are infected and one is locked.
class AwkwardTree : public FolderScan, public testing::WithParamInterface<bool> {
 protected:
  AwkwardTree() {
    const std::wstring deep = std::wstring(150, L'd') + L"\\" + std::wstring(150, L'e') + L"\\";
    for (const std::wstring& name :
         {deep + L"long.txt", std::wstring(L"nul.txt"), std::wstring(L"con\\aux"),
          std::wstring(L"dot.\\space "), std::wstring(L"\u00E4\u0436\u65E5.txt"),
          deep + deep + L"longer than a name"}) {
      names_.push_back(Make(name, "a bad file"));
    }
    for (int i = 0; i < 30; ++i) names_.push_back(Make(L"many\\" + std::to_wstring(i)));
    names_.push_back(Make(L"empty", ""));
    names_.push_back(Make(L"locked", "bad"));
    CreateTestFolders(TestHost::Files(L"nothing"));
    lock_ = Lock(L"locked");
    host_.Start();
  }

  TaskLog ScanTree() const {
    return host_.Scan({.target = TestHost::Files(), .archives = GetParam()});
  }

  void ExpectComplete(const TaskLog& log) const {
    EXPECT_THAT(log.EventNames(), UnorderedElementsAreArray(names_));
    EXPECT_EQ(log.detections.size(), 6U);
    EXPECT_EQ(log.Totals().countedObjects, 6U);
    EXPECT_EQ(log.Totals().failures, 1U);
    EXPECT_FALSE(log.overlapped);
    EXPECT_THAT(log.order, EndsWith("EF"));
    for (size_t i = 0; i < log.events.size(); ++i) {
      EXPECT_EQ(log.events[i].reportedObjects, i + 1);
      EXPECT_EQ(log.events[i].taskId, log.taskId);
    }
  }

  std::vector<std::string> names_;
  OwnedHandle lock_;
};

TEST_P(AwkwardTree, GivesOneEventForEachFileOnAnyThreads) {
  host_.Set("DisableConcurrentScan", 1);
  ExpectComplete(ScanTree());
  host_.Set("DisableConcurrentScan", 0);
  ExpectComplete(ScanTree());

  std::vector<std::future<TaskLog>> tasks;
  for (int i = 0; i < 4; ++i)
    tasks.push_back(std::async(std::launch::async, [&] { return ScanTree(); }));
  std::set<uint32_t> ids;
  for (auto& task : tasks) {
    const TaskLog log = task.get();
    ExpectComplete(log);
    ids.insert(log.taskId);
  }
  EXPECT_THAT(ids, ElementsAre(4, 5, 6, 7));
}

INSTANTIATE_TEST_SUITE_P(Archives, AwkwardTree, testing::Bool());

TEST_F(FolderScan, DoesNotFollowALinkLoop) {
  const std::wstring tree = TestBinaryPath(L"linked_tree");
  ASSERT_TRUE(PathExists(tree + L"\\loop\\loop\\file.txt"));
  host_.Start();
  EXPECT_THAT(host_.Scan({.target = tree}).EventNames(),
              ElementsAre(EventName(tree + L"\\file.txt")));
}

/// Follows the links of a tree that loops back into itself in many ways.
class LinkedFolderScan : public FolderScan {
 protected:
  LinkedFolderScan() {
    host_.Set("ShouldScanReparsePoints", 1);
    host_.Start();
  }

  /// A walk that loops is cut short long before its paths grow too long.
  TaskLog ScanLinked(const std::wstring& target) const {
    return host_.Scan({.target = target}, [&](const TaskLog& sofar) {
      if (sofar.events.size() == 10) host_.Cancel(sofar.taskId);
    });
  }

  void ExpectEachFolderOfTheLoopsOnce() const {
    const std::wstring tree = TestBinaryPath(L"link_loops\\tree\\");
    ASSERT_TRUE(PathExists(tree + L"a\\b\\above\\beside\\back\\root.txt"));
    const auto named = [&](const wchar_t* name) { return EventName(tree + name); };
    for (const bool concurrent : {true, false}) {
      host_.Set("DisableConcurrentScan", concurrent ? 0 : 1);
      const TaskLog log = ScanLinked(tree);
      EXPECT_THAT(log.EventNames(),
                  UnorderedElementsAre(named(L"root.txt"), named(L"a\\a.txt"),
                                       named(L"a\\b\\b.txt"), named(L"beside\\beside.txt")));
      EXPECT_EQ(log.Totals().failures, 0U);
    }
  }
};

TEST_F(LinkedFolderScan, EntersEachFolderOnceByTheFirstWayFound) {
  ExpectEachFolderOfTheLoopsOnce();

  const std::wstring branching = TestBinaryPath(L"branching_links\\");
  ASSERT_TRUE(PathExists(branching + L"0\\left\\right\\left\\right\\left\\right\\left\\right"
                                     L"\\left\\right\\file.txt"));
  for (const bool concurrent : {true, false}) {
    host_.Set("DisableConcurrentScan", concurrent ? 0 : 1);
    const TaskLog log = ScanLinked(branching + L"0");
    ASSERT_EQ(log.events.size(), 1U);
    const std::string name = log.events[0].objectName;
    EXPECT_THAT(name, EndsWith("\\FILE.TXT"));
    const auto depth = [](const std::string& path) { return std::ranges::count(path, '\\'); };
    EXPECT_EQ(depth(name), depth(EventName(branching + L"0\\file.txt")) + 10) << name;
  }
}

/// Each folder as the root of a mount of its own, as Wine shows one: without a volume serial
/// number, and with the first file index.
BOOL WINAPI AsIfEachFolderWereAMount(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  if (!GetFileInformationByHandle(file, information)) return FALSE;
  if (information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    information->dwVolumeSerialNumber = 0;
    information->nFileIndexHigh = 0;
    information->nFileIndexLow = 1;
  }
  return TRUE;
}

TEST_F(LinkedFolderScan, TellsFoldersApartOnVolumesWithoutASerialNumber) {
  const ImportPatch patch(host_.Module(), "GetFileInformationByHandle", &AsIfEachFolderWereAMount);
  ExpectEachFolderOfTheLoopsOnce();
}

/// Wine shows each byte of a name that is not UTF-8 as one character, whichever byte it is: as if
/// the folders x1 and x2 had such names, the final paths of what they hold end up alike.
DWORD WINAPI AsIfNamedWithBytesThatAreNotUtf8(HANDLE file, wchar_t* path, DWORD size, DWORD flags) {
  const DWORD length = GetFinalPathNameByHandleW(file, path, size, flags);
  if (length == 0 || length >= size) return length;
  for (const wchar_t* name : {L"\\x1\\", L"\\x2\\"}) {
    if (wchar_t* found = std::wcsstr(path, name)) found[2] = L'\uFFFD';
  }
  return length;
}

DWORD WINAPI NoFinalPath(HANDLE, wchar_t*, DWORD, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

TEST_F(LinkedFolderScan, EntersFoldersThatItCannotTellApartByEachWayToThem) {
  const ImportPatch patch(host_.Module(), "GetFileInformationByHandle", &AsIfEachFolderWereAMount);
  const std::wstring links = TestBinaryPath(L"twin_folders\\links\\");
  ASSERT_TRUE(PathExists(links + L"two\\two.txt"));
  for (auto* finalPath : {&AsIfNamedWithBytesThatAreNotUtf8, &NoFinalPath}) {
    const ImportPatch finalPaths(host_.Module(), "GetFinalPathNameByHandleW", finalPath);
    for (const bool concurrent : {true, false}) {
      host_.Set("DisableConcurrentScan", concurrent ? 0 : 1);
      const TaskLog log = host_.Scan({.target = links});
      EXPECT_THAT(log.EventNames(), UnorderedElementsAre(EventName(links + L"one\\one.txt"),
                                                         EventName(links + L"two\\two.txt")));
      EXPECT_EQ(log.detections.size(), 2U);
      EXPECT_EQ(log.Totals().failures, 0U);
    }
  }
}

/// As on a volume without a serial number, where each folder is known by its index alone.
BOOL WINAPI WithoutASerialNumber(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  if (!GetFileInformationByHandle(file, information)) return FALSE;
  information->dwVolumeSerialNumber = 0;
  return TRUE;
}

TEST_F(LinkedFolderScan, ALoopThroughFoldersThatItCannotTellApartEndsInAFailure) {
  const ImportPatch information(host_.Module(), "GetFileInformationByHandle",
                                &WithoutASerialNumber);
  const ImportPatch finalPaths(host_.Module(), "GetFinalPathNameByHandleW", &NoFinalPath);
  const std::wstring loop = TestBinaryPath(L"vague_loops\\loop\\");
  ASSERT_TRUE(PathExists(loop + L"sub\\up\\x.txt"));
  const auto named = [&](const wchar_t* name) { return EventName(loop + name); };
  for (const bool concurrent : {true, false}) {
    host_.Set("DisableConcurrentScan", concurrent ? 0 : 1);
    // The link back up may lead to another folder; the second time, it is taken for a loop.
    const TaskLog log = host_.Scan({.target = loop});
    EXPECT_THAT(
        log.EventNames(),
        UnorderedElementsAre(named(L"x.txt"), named(L"sub\\y.txt"), named(L"sub\\up\\x.txt"),
                             named(L"sub\\up\\sub\\y.txt"), named(L"sub\\up\\sub\\up\\")));
    EXPECT_EQ(log.Totals().failures, 1U);
    EXPECT_THAT(log.order, EndsWith("F"));
  }
}

TEST_F(FolderScan, ANameThatLeadsToAnotherFileIsAFailure) {
  const std::wstring folder = TestBinaryPath(L"vague_names");
  ASSERT_TRUE(PathExists(folder + L"\\plain.txt"));
  host_.Start();
  // A file that does not open gets no event of its own when members have theirs; a name that
  // leads elsewhere was never opened, and the host must hear of it all the same.
  for (const auto& [concurrent, flags] :
       {std::pair{true, 0U}, std::pair{false, 0U}, std::pair{true, VQSM_SCAN_REPORT_MEMBERS}}) {
    host_.Set("DisableConcurrentScan", concurrent ? 0 : 1);
    const TaskLog log = host_.Scan({.target = folder, .archives = true, .flags = flags});
    // Of three files alike one is scanned, of two folders one is listed.
    EXPECT_EQ(log.events.size(), 7U);
    EXPECT_EQ(log.Totals().failures, 3U);
    EXPECT_EQ(log.detections.size(), 1U) << "a name that is alike to no other is scanned";
    const std::vector<std::string> names = log.EventNames();
    // Where members have events, the names of the objects that were scanned keep their case.
    const auto inside = [](const std::string& name) {
      return name.ends_with("\\IN.TXT") || name.ends_with("\\in.txt");
    };
    EXPECT_EQ(std::ranges::count_if(names, inside), 1) << "the file in the folder that is listed";
  }
}

TEST_F(FolderScan, ANameThatLeadsToALinkBesideItIsAFailure) {
  const std::wstring links = TestBinaryPath(L"vague_links\\");
  ASSERT_TRUE(PathExists(links + L"elsewhere\\far.txt"));
  host_.Start();
  // In one of the two folders the link comes first, to the walk or to the file system; the
  // folder's name then opens the link, which a walk that does not follow links must not enter.
  for (const wchar_t* folder : {L"one", L"two"}) {
    const TaskLog log = host_.Scan({.target = links + folder});
    EXPECT_THAT(log.EventNames(), Not(Contains(EndsWith("\\FAR.TXT")))) << folder;
    const bool nearScanned = log.detections.size() == 1;
    EXPECT_EQ(log.Totals().failures, nearScanned ? 0U : 1U) << folder;
  }
}

TEST_F(FolderScan, AMissingTargetIsAFailureAndNotACleanFile) {
  host_.Start();
  for (const bool archives : {false, true}) {
    const TaskLog log = host_.Scan({.target = TestHost::Files(L"missing"), .archives = archives});
    EXPECT_EQ(log.order, "SEF");
    EXPECT_EQ(log.Totals().failures, 1U);
  }
}

TEST_F(FolderScan, AFolderTargetThatCannotBeListedIsAFailureAndNotAnEmptyFolder) {
  CreateTestFolders(TestHost::Files(L"closed"));
  CreateTestFolders(TestHost::Files(L"empty"));
  const OwnedHandle held(CreateFileW(TestHost::Files(L"closed").c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);
  host_.Start();
  for (const bool concurrent : {true, false}) {
    host_.Set("DisableConcurrentScan", concurrent ? 0 : 1);
    for (const wchar_t* name : {L"missing\\", L"closed", L"closed\\"}) {
      const TaskLog log = host_.Scan({.target = TestHost::Files(name)});
      EXPECT_EQ(log.order, "SEF") << ToUtf8(name);
      EXPECT_EQ(log.Totals().failures, 1U) << ToUtf8(name);
    }
    EXPECT_EQ(host_.Scan({.target = TestHost::Files(L"empty")}).order, "SF");
  }
}

TEST_F(FolderScan, NamesAreAnsiUnlessBothSidesWantUtf8) {
  const std::string folder = EventName(TestHost::Files());
  Make(L"\u00E4.txt");
  host_.Start();
  EXPECT_THAT(ScanAll().EventNames(), ElementsAre(folder + "\\\xC3\x84.TXT"));

  const std::string target = folder + "\\\xE4.txt";
  EngHostTaskRecord record = OnDemandRecord({}, target);
  record.onDemand.scanFlags = 0;
  for (const uint32_t utf8Alerts : {1, 0}) {
    host_.Set("EnableUtf8Alerts", utf8Alerts);
    const TaskLog log = host_.Run(record);
    EXPECT_THAT(log.EventNames(), ElementsAre(folder + "\\\xC4.TXT"));
    EXPECT_EQ(log.Totals().failures, 0U);
  }
}

TEST_F(FolderScan, ALongUtf8NameIsCutBetweenCharacters) {
  const std::wstring part(80, L'\u65E5');
  for (const wchar_t* shift : {L"a", L"ab", L"abc"}) {
    Make(shift + (L"\\" + part + L"\\" + part + L"\\" + part), "bad");
  }
  host_.Start();
  const TaskLog log = ScanAll();
  std::vector<std::string> names = log.EventNames();
  for (const DetectionReport& report : log.detections) names.emplace_back(report.objectName);
  EXPECT_EQ(names.size(), 6U);
  for (const std::string& name : names) {
    EXPECT_GT(name.size(), 500U);
    EXPECT_NE(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.c_str(), -1, nullptr, 0), 0);
  }
}

TEST_F(FolderScan, ExtensionsChooseAmongAFoldersFilesOnly) {
  const std::string exe = Make(L"a.Exe");
  const std::string dll = Make(L"sub.txt\\b.dll");
  const std::string bare = Make(L"c");
  const std::string text = Make(L"d.exe.txt");
  const std::string disguised = Make(L"e.txt.");
  host_.Start();
  const auto scanned = [&](const char* extensions, const std::wstring& name = {}) {
    return host_.Scan({.target = TestHost::Files(name), .extensions = extensions}).EventNames();
  };
  EXPECT_THAT(scanned("exe DL?"), UnorderedElementsAre(exe, dll, disguised));
  EXPECT_THAT(scanned("."), UnorderedElementsAre(bare, disguised));
  EXPECT_THAT(scanned(""), ElementsAre(disguised));
  EXPECT_THAT(scanned("EXE", L"d.exe.txt"), ElementsAre(text));
}

TEST_F(FolderScan, TheQuarantineSettingAloneExcludesNothing) {
  Make(L"a", "bad");
  host_.Set("QuarantineTarEnabled", 1);
  host_.Start();
  EXPECT_EQ(ScanAll().order, "SREF");
}

TEST_F(FolderScan, UsesAsManyWorkersAsTheSettingSays) {
  MakeMany(20);
  host_.Start();
  const DWORD hostThread = GetCurrentThreadId();
  for (const auto& [setting, workers] : {std::pair(0, 1), {1, 1}, {4, 4}}) {
    const Signal allBusy;
    std::atomic<int> busy = 0;
    engine_.OnScan([&, workers = workers](const ScanCall&) {
      EXPECT_NE(GetCurrentThreadId(), hostThread);
      const int now = ++busy;
      EXPECT_LE(now, workers);
      if (now == workers) allBusy.Set();
      const bool met = allBusy.Wait();
      --busy;
      return met;
    });
    host_.Set("ConcurrentODSFiles", setting);
    const TaskLog log = ScanAll();
    EXPECT_EQ(log.events.size(), 20U);
    EXPECT_EQ(log.Totals().failures, 0U);
  }
}

TEST_F(FolderScan, ReportsOfWorkersThatFinishTogetherNeverOverlap) {
  for (int i = 0; i < 24; ++i) Make(std::to_wstring(i), "bad");
  host_.Start();
  for (const bool archives : {false, true}) {
    // A slow host gives the other workers every chance to barge in.
    const TaskLog log = host_.Scan({.target = TestHost::Files(), .archives = archives},
                                   [](const TaskLog&) { Sleep(3); });
    EXPECT_EQ(log.detections.size(), 24U);
    EXPECT_FALSE(log.overlapped);
  }
}

BOOL WINAPI RefuseWork(LPTHREAD_START_ROUTINE, void*, ULONG) { return FALSE; }

TEST_F(FolderScan, AFileThatThePoolRefusesIsScannedAllTheSame) {
  MakeMany(30);
  Make(L"last", "bad");
  host_.Start();
  const ImportPatch patch(host_.Module(), "QueueUserWorkItem", &RefuseWork);
  const TaskLog log = ScanAll();
  EXPECT_EQ(log.events.size(), 31U);
  EXPECT_EQ(log.detections.size(), 1U);
}

TEST_F(FolderScan, ACancelEndsTheTaskWithTheFilesThatAreUnderWay) {
  MakeMany(100);
  host_.Start();
  const auto cancelAfter = [&](size_t events) {
    const TaskLog log = ScanAll([&](const TaskLog& sofar) {
      if (sofar.events.size() == events) host_.Cancel(sofar.taskId);
    });
    EXPECT_THAT(log.order, EndsWith("F"));
    return log.events.size();
  };
  EXPECT_EQ(cancelAfter(0), 0U) << "from inside the start's own callback";
  EXPECT_THAT(cancelAfter(5), AllOf(Ge(5U), Le(5U + 6)));
  host_.Set("DisableConcurrentScan", 1);
  EXPECT_EQ(cancelAfter(5), 5U);
  EXPECT_EQ(ScanAll([&](const TaskLog& log) { host_.Cancel(log.taskId - 1); }).events.size(), 100U);
}

TEST_F(FolderScan, ACancelFromAnotherThreadSparesTheLaterEngines) {
  Make(L"a");
  const ScriptableEngine& later = host_.AddEngine({.id = 2});
  engine_.OnScan([&](const ScanCall&) {
    host_.Cancel(2);
    return true;
  });
  host_.Start();
  EXPECT_THAT(ScanAll().order, EndsWith("F"));
  EXPECT_EQ(later.CountOf("ZNA_ScanFileEx"), 0U);
}

TEST_F(FolderScan, MembersGetEventsOfTheirOwnOnlyOnRequest) {
  // A gzip file that holds "bad".
  constexpr char kArchive[] =
      "\x1F\x8B\x08\0\0\0\0\0\0\x03\x01\x03\0\xFC\xFF"
      "bad\xFB\x39\x2B\x82\x03\0\0\0";
  Make(L"box.gz", {kArchive, sizeof(kArchive) - 1});
  engine_.OnScan([&](const ScanCall& call) {
    if (engine_.ReadObject(call) == "bad") engine_.Detect(call.contextId, "Test.Bad");
    return true;
  });
  host_.Start();
  OnDemandScan scan{.target = TestHost::Files(), .archives = true};
  EXPECT_EQ(host_.Scan(scan).order, "SREF");

  scan.flags = VQSM_SCAN_REPORT_MEMBERS;
  const TaskLog log = host_.Scan(scan);
  ASSERT_EQ(log.order, "SREEF");
  EXPECT_THAT(log.EventNames(), ElementsAre(EndsWith("box.gz\\box"), EndsWith("box.gz")));
  EXPECT_EQ(log.events[0].reportedMembers, 1U);
  EXPECT_EQ(log.Totals().countedObjects, 1U);

  scan.archives = false;
  EXPECT_EQ(host_.Scan(scan).order, "SEF");
}

TEST_F(FolderScan, RunningProgramsComeFirstAndMoveNoCounter) {
  const std::string file = Make(L"a");
  std::vector<std::string> seen;
  engine_.OnScan([&](const ScanCall& call) {
    seen.emplace_back(call.name);
    if (call.name != file) engine_.Detect(call.contextId, "Test.Running");
    return call.name == file;
  });
  host_.Start();
  const TaskLog log =
      host_.Scan({.target = TestHost::Files(L"a"), .flags = VQSM_SCAN_RUNNING_PROGRAMS});
  ASSERT_EQ(log.order, "SEF") << "the pass has no task id, so its reports reach no host";
  EXPECT_EQ(log.Totals().reportedObjects, 1U);
  EXPECT_EQ(log.Totals().countedObjects, 0U);
  EXPECT_EQ(log.Totals().failures, 0U);
  EXPECT_THAT(seen, Contains(EventName(TestBinaryPath(L"system_tests.exe"))));
  EXPECT_EQ(seen.back(), file);
}

TEST_F(FolderScan, SizesAndOffsetsAreRightInAFileOfFiveGibibytes) {
  constexpr int64_t kSize = 5LL << 30;
  Make(L"huge", "head");
  {
    const OwnedHandle file = Lock(L"huge");
    DWORD count = 0;
    DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &count, nullptr);
    OVERLAPPED end{.Offset = static_cast<DWORD>(kSize - 4), .OffsetHigh = kSize >> 32};
    ASSERT_TRUE(WriteFile(file.get(), "tail", 4, &count, &end));
  }
  engine_.OnScan([&](const ScanCall& call) {
    const ZnaHostServices& host = engine_.Services();
    const uint32_t file = host.openFile(call.parent, call.name, VQSM_OPEN_READ, false);
    const auto readAt = [&](int64_t offset) {
      EXPECT_EQ(host.seekFile64(file, offset, VQSM_SEEK_BEGIN), uint64_t(offset));
      char bytes[4];
      uint32_t count = 0;
      host.readFile(file, bytes, sizeof(bytes), &count);
      return std::string(bytes, count);
    };
    EXPECT_EQ(host.getFileSize64(file), uint64_t{kSize});
    EXPECT_EQ(host.getFileSize(file), VQSM_NO_SIZE);
    EXPECT_EQ(readAt(0), "head");
    EXPECT_EQ(readAt(1LL << 32), std::string(4, '\0'));
    EXPECT_EQ(readAt(kSize - 3), "ail");
    EXPECT_EQ(host.tellFile64(file), uint64_t{kSize});
    EXPECT_EQ(host.tellFile(file), VQSM_NO_SIZE);
    return host.closeFile(file) != 0;
  });
  host_.Start();
  EXPECT_EQ(ScanAll().Totals().failures, 0U);
  EXPECT_EQ(engine_.CountOf("ZNA_ScanFileEx"), 1U);
}

/// The named streams of files and folders, by their owner's last name.
std::map<std::wstring, std::vector<std::wstring>> g_streams;

LONG WINAPI QueryStreams(HANDLE file, void*, char* out, ULONG, ULONG) {
  wchar_t path[MAX_PATH] = {};
  GetFinalPathNameByHandleW(file, path, MAX_PATH, 0);
  const auto found = g_streams.find(std::wcsrchr(path, L'\\') + 1);
  if (found == g_streams.end()) return 0;
  for (const std::wstring& stream : found->second) {
    constexpr uint32_t kRecordSize = 128;
    const std::wstring name = L":" + stream + L":$DATA";
    const uint32_t header[6] = {&stream == &found->second.back() ? 0 : kRecordSize,
                                name.size() * sizeof(wchar_t)};
    std::memcpy(out, header, sizeof(header));
    std::memcpy(out + sizeof(header), name.data(), header[1]);
    out += kRecordSize;
  }
  return 0;
}

/// Wine keeps a stream as a plain file of that name, which a walk must not find by itself.
class StreamScan : public FolderScan {
 protected:
  const ExportPatch patch_{{{"NtQueryInformationFile", AsExport(&QueryStreams)}}, host_.Module()};
};

TEST_F(StreamScan, AFilesStreamsAreObjectsOfTheirOwn) {
  g_streams = {{L"a.txt", {L"", L"hidden", L"gone", L"plain"}}};
  const std::string file = Make(L"a.txt");
  Make(L"a.txt:hidden", "bad");
  Make(L"a.txt:plain");
  host_.Start();
  for (const bool archives : {false, true}) {
    const TaskLog log = host_.Scan({.target = TestHost::Files(L"a.txt"), .archives = archives});
    ASSERT_EQ(log.order, "SREEEF");
    EXPECT_EQ(log.detections[0].objectName, ToUtf8(TestHost::Files(L"a.txt:hidden")));
    EXPECT_THAT(log.EventNames(), ElementsAre(EndsWith(":hidden"), EndsWith(":plain"), file));
    EXPECT_EQ(log.Totals().failures, 1U);
  }
  EXPECT_EQ(host_.Scan({.target = TestHost::Files(L"a.txt"), .flags = VQSM_SCAN_DELEGATED}).order,
            "SEF");
}

TEST_F(StreamScan, ADeletionTakesTheInfectedStreamAndLeavesItsFile) {
  g_streams = {{L"a.txt", {L"", L"hidden"}}};
  Make(L"a.txt");
  host_.Start();
  for (const bool archives : {false, true}) {
    Make(L"a.txt:hidden", "bad, and long enough to have a format");
    const TaskLog log = host_.Scan(
        {.target = TestHost::Files(L"a.txt"), .action = VQSM_ACTION_DELETE, .archives = archives});
    EXPECT_EQ(log.order, "SREEF");
    EXPECT_EQ(log.Totals().deletedObjects, 1U);
    EXPECT_FALSE(PathExists(TestHost::Files(L"a.txt:hidden")));
    EXPECT_TRUE(PathExists(TestHost::Files(L"a.txt")));
  }
}

TEST_F(StreamScan, AHiddenFilesStreamsAreScannedButOnlyTheFileHides) {
  g_streams = {{L"a.sys", {L"", L"payload", L"plain"}}};
  Make(L"a.sys");
  Make(L"a.sys:payload", "bad");
  Make(L"a.sys:plain");
  const std::wstring path = TestHost::Files(L"a.sys");
  host_.AddEngine({.id = 60, .kind = VQSM_ENGINE_KIND_ROOTKIT, .exports = EngineExports::Rootkit()})
      .On<NG_StartScan_t>("NG_StartScan", [&](auto, auto, auto, auto* context, auto, auto report) {
        return report(VQSM_NG_EVENT_HIDDEN_FILE, nullptr, nullptr, nullptr, path.c_str(), 0,
                      context);
      });
  host_.Start();
  for (const bool archives : {false, true}) {
    const TaskLog log = host_.Scan(
        {.target = path, .archives = archives, .flags = VQSM_SCAN_ROOTKITS | VQSM_SCAN_NO_FILES});
    ASSERT_EQ(log.order, "SREEREF");
    EXPECT_EQ(log.detections[0].objectName, ToUtf8(path + L":payload"));
    EXPECT_STREQ(log.detections[1].details.shortName, "Stealth_file");
  }
}

TEST_F(StreamScan, AFoldersStreamsAreScannedWhenEveryFileIs) {
  g_streams = {{L"top", {L"s"}}};
  CreateTestFolders(TestHost::Files(L"top"));
  const std::string stream = Make(L"top:s", "bad");
  host_.Start();
  const TaskLog log = host_.Scan({.target = TestHost::Files(L"top")});
  EXPECT_EQ(log.order, "SREF");
  EXPECT_THAT(log.EventNames(), ElementsAre(stream));
  EXPECT_EQ(host_.Scan({.target = TestHost::Files(L"top"), .extensions = "*"}).order, "SF");

  // The walk of the parent meets it twice: as Wine's plain file, and as the subfolder's stream.
  EXPECT_THAT(ScanAll().EventNames(), ElementsAre(stream, stream));
}

}  // namespace
}  // namespace vqsm::test
