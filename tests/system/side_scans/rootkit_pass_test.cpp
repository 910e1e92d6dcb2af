// An on-demand task lets the rootkit engine list hidden objects, and scans and reports them.

#include <thread>

#include "support/archives.h"
#include "support/reputation_folder.h"
#include "system/side_scans/requesting_engine.h"
#include "vqsm/rootkit_engine.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using testing::Pair;

// Plays a rootkit engine whose script reports hidden files and objects to the library, and checks
// what becomes of them. `OnPass` installs the script before the host starts, and it runs again in
// each scan that includes the pass. Through `Pass` it calls the library's callback, which has the
// file engine scan the contents and fetches an object's data with `NG_GetObjectData`. The task's
// log then shows the outcome as letters: S for the start, R for a detection, E for an object's
// event, F for the end. Result code 200 marks a detection that was left alone, 202 one that was
// deleted.
constexpr uint32_t kRootkitEngineId = 60;
// Leaves the target's own files out, so that the log holds nothing but the pass.
constexpr uint32_t kPassAlone = VQSM_SCAN_ROOTKITS | VQSM_SCAN_NO_FILES;
constexpr uint32_t kFile = 0x1;
constexpr uint32_t kProcess = 0x2;
constexpr uint32_t kDrive = 0x8;

/// The engine's descriptor of a hidden object.
struct Descriptor {
  // Must stay the first member: the library is handed the descriptor itself as the object's data,
  // and for a drive this word matters.
  uint32_t firstWord = 1;
  std::string data;
  // What `NG_GetObjectData` returns; 0 is success.
  uint32_t fetchAnswer = 0;
  // The size told to the callback, before the data are fetched. Unset, it is the true one.
  std::optional<uint32_t> announcedSize;
  // The size that `NG_GetObjectData` writes back after the fetch. Unset, it is the true one.
  std::optional<uint32_t> claimedSize;
};

/// A running `NG_StartScan`.
struct Pass {
  // Event 3 reports a file. `path` is the name it is known by, `rawPath` where its contents can be
  // read. The answer is 1 to go on and 0 to stop.
  uint32_t File(const std::wstring& path, const wchar_t* rawPath = nullptr) const {
    return callback(3, nullptr, rawPath, nullptr, path.c_str(), 0, context);
  }
  // Event 4 reports an object. The descriptor goes along twice: as the data, which may be missing,
  // and as the handle that comes back to `NG_GetObjectData`. Even an object that cannot be read
  // must be answered with 1.
  void Object(uint32_t flags, const std::wstring& path, const Descriptor& descriptor,
              bool hasData = true) const {
    EXPECT_EQ(callback(4, &flags, hasData ? &descriptor : nullptr, &descriptor, path.c_str(),
                       descriptor.announcedSize.value_or(descriptor.data.size()), context),
              1u);
  }

  NgScanCallback callback;
  const NgScanContext* context;
};

/// The short name and the result code of each detection.
std::vector<std::pair<std::string, uint32_t>> Findings(const TaskLog& log) {
  std::vector<std::pair<std::string, uint32_t>> findings;
  for (const DetectionReport& report : log.detections) {
    findings.emplace_back(report.details.shortName, report.details.resultCode);
  }
  return findings;
}

// Scans `visible_` with a file engine that finds "bad" and a scripted rootkit engine. `hidden_`
// has no file behind it until a test writes one, and `raw_` is where its contents can be read.
class RootkitPass : public testing::Test {
 protected:
  RootkitPass() {
    DetectContent(fileEngine_, "bad", "Test.Bad");
    rootkit_.On<NG_GetObjectData_t>(
        "NG_GetObjectData", [](const void* object, void* buffer, uint32_t, uint32_t* size) {
          const auto& descriptor = *static_cast<const Descriptor*>(object);
          // Copies the data whole, whatever size was announced. They must fit into the announced
          // size plus 4096 bytes, the room that the library allows for growth.
          descriptor.data.copy(static_cast<char*>(buffer), descriptor.data.size());
          *size = descriptor.claimedSize.value_or(descriptor.data.size());
          return descriptor.fetchAnswer;
        });
    WriteTestFile(visible_, "a visible file");
  }

  // The script is kept by value, but what it captures by reference may change between scans.
  void OnPass(const std::function<void(const Pass&)>& script) {
    rootkit_.On<NG_StartScan_t>(
        "NG_StartScan", [script](uint32_t, uint32_t, const wchar_t*, const NgScanContext* context,
                                 void*, NgScanCallback callback) { script({callback, context}); });
  }

  // With `flags` 0 this is a plain scan of the target, in which the rootkit engine has no part.
  TaskLog Scan(uint32_t flags = kPassAlone, uint32_t action = VQSM_ACTION_NONE,
               bool archives = false) {
    return host_.Scan({.target = visible_, .action = action, .archives = archives, .flags = flags});
  }

  TestHost host_;
  ScriptableEngine& fileEngine_ = host_.AddEngine();
  ScriptableEngine& rootkit_ = host_.AddEngine({.id = kRootkitEngineId,
                                                .kind = VQSM_ENGINE_KIND_ROOTKIT,
                                                .exports = EngineExports::Rootkit()});
  const std::wstring visible_ = host_.Files(L"visible.exe");
  const std::wstring hidden_ = host_.Files(L"hidden.sys");
  const std::wstring raw_ = host_.Files(L"raw\\0001");
};

TEST_F(RootkitPass, ReportsHiddenFilesAndDataBeforeTheTargets) {
  WriteTestFile(raw_, "a bad driver");
  OnPass([&](const Pass& pass) {
    EXPECT_EQ(pass.File(hidden_, raw_.c_str()), 1u);
    pass.Object(kProcess, L"C:\\ghost.exe", {.data = "harmless"});
  });
  host_.Start();

  for (const bool archives : {false, true}) {
    SCOPED_TRACE(archives);
    const TaskLog log = Scan(VQSM_SCAN_ROOTKITS, VQSM_ACTION_NONE, archives);
    // The hidden file and the ghost process give "RE" each, and the clean target adds a lone "E".
    ASSERT_EQ(log.order, "SREREEF");
    // A detection by the file engine takes the place of the "Stealth" name, which is left for
    // harmless contents.
    EXPECT_THAT(Findings(log), ElementsAre(Pair("Test.Bad", 200), Pair("Stealth_process", 200)));
    EXPECT_THAT(log.EventNames(),
                ElementsAre(EventName(hidden_), "C:\\GHOST.EXE", EventName(visible_)));
    EXPECT_EQ(log.detections[0].objectName, ToUtf8(hidden_));
    EXPECT_EQ(log.detections[0].engineId, 1u);
    EXPECT_EQ(log.detections[1].engineId, kRootkitEngineId);
    EXPECT_TRUE(log.detections[1].details.objectWord & VQSM_OBJECT_WORD_SIDE_ITEM);
    for (const DetectionReport& report : log.detections) {
      EXPECT_TRUE(report.details.flags & VQSM_DETECTION_HIDDEN_OBJECT);
    }
    // The task's own scan counts afresh.
    EXPECT_EQ(log.events[1].reportedObjects, 2u);
    EXPECT_EQ(log.events[1].countedObjects, 2u);
    EXPECT_EQ(log.events[2].reportedObjects, 1u);
    EXPECT_EQ(log.events[2].countedObjects, 0u);
  }
}

TEST_F(RootkitPass, NamesWhatHides) {
  OnPass([&](const Pass& pass) {
    pass.File(visible_);
    // The bits 0x1 and 0x2 together make an application, and 0x4 alone has no name of its own.
    for (const uint32_t flags : {kFile, kProcess, kFile | kProcess, kDrive, 0x4u}) {
      pass.Object(flags, L"Q:", {.data = "harmless"});
    }
  });
  host_.Start();
  EXPECT_THAT(Findings(Scan()),
              ElementsAre(Pair("Stealth_file", 200), Pair("Stealth_file", 200),
                          Pair("Stealth_process", 200), Pair("Stealth_application", 200),
                          Pair("Stealth_drive", 200), Pair("unknown", 200)));
  // Five objects, but the drive's data are not fetched. The file engine therefore scans four
  // objects and the visible file, five in all.
  EXPECT_EQ(rootkit_.CountOf("NG_GetObjectData"), 4u);
  EXPECT_EQ(fileEngine_.CountOf("ZNA_ScanFileEx"), 5u);
}

TEST_F(RootkitPass, ADriveCountsOnlyWithData) {
  OnPass([&](const Pass& pass) {
    // P: has no data pointer, Q: has data whose first word is 0, and R: has a first word of 1.
    pass.Object(kDrive, L"P:", {}, /*hasData=*/false);
    pass.Object(kDrive, L"Q:", {.firstWord = 0});
    pass.Object(kDrive, L"R:", {});
  });
  RequestingEngine system(host_);
  host_.Start();
  // With the system engines taking part a data pointer is enough, so Q: counts. Without them, in
  // the next scan, the first word must not be 0 either. P: counts in neither.
  EXPECT_THAT(Scan(kPassAlone | VQSM_SCAN_SYSTEM_ENGINES).EventNames(), ElementsAre("Q:", "R:"));
  EXPECT_THAT(Scan(VQSM_SCAN_ROOTKITS).EventNames(), ElementsAre("R:", EventName(visible_)));
}

TEST_F(RootkitPass, DataAreScannedInPlaceOfTheFileOfTheirNameWhichStaysAsItIs) {
  std::wstring path;
  std::string data;
  OnPass([&](const Pass& pass) { pass.Object(kProcess, path, {.data = data}); });
  RequestingEngine system(host_);
  host_.Start();

  // A folder of 150 characters and a file name of 149. Each part is a valid name, but the whole
  // exceeds `MAX_PATH`.
  const std::wstring longName = std::wstring(300, L'a').replace(150, 1, 1, L'\\');
  // "con.exe" has the name of a device, so Win32 may not take it for an ordinary file.
  for (const std::wstring& name : {std::wstring(L"a.exe"), std::wstring(L"con.exe"), longName}) {
    for (const bool archives : {false, true}) {
      SCOPED_TRACE(ToUtf8(name) + (archives ? " with archives" : ""));
      // Permits acting on hidden objects and calls in the system engines, so that sparing the file
      // cannot be put down to a missing flag.
      const uint32_t flags = kPassAlone | VQSM_SCAN_ACT_ON_HIDDEN | VQSM_SCAN_SYSTEM_ENGINES;
      path = host_.Files(name);
      WriteTestFile(path, "a good file");
      data = "bad data";
      // The data are infected and the file is not: 200 although deletion was asked for, and the
      // file remains.
      EXPECT_THAT(Findings(Scan(flags, VQSM_ACTION_DELETE, archives)),
                  ElementsAre(Pair("Test.Bad", 200)));
      EXPECT_EQ(ReadTestFile(path), "a good file");

      WriteTestFile(path, "a bad file");
      data = "good data";
      // Now the other way round: the infected file goes unnoticed, as the data alone are scanned.
      EXPECT_THAT(Findings(Scan(flags, VQSM_ACTION_RENAME, archives)),
                  ElementsAre(Pair("Stealth_process", 200)));
      EXPECT_EQ(ReadTestFile(path), "a bad file");
    }
  }
  // The system engine works on files by name, and here the name leads to something other than the
  // data.
  EXPECT_EQ(system.Engine().CountOf("ZNASE_ScanFile"), 0u);
}

TEST_F(RootkitPass, AHiddenArchiveIsOpenedAndHidesOnce) {
  const std::string zip =
      Pack(ArchiveKind::Zip, {{"good.txt", "harmless"}, {"evil.txt", "a bad member"}});
  WriteTestFile(raw_, zip);
  OnPass([&](const Pass& pass) {
    pass.File(hidden_, raw_.c_str());
    pass.Object(kProcess, visible_, {.data = zip});
  });
  host_.Start();

  const TaskLog log = Scan(kPassAlone, VQSM_ACTION_NONE, /*archives=*/true);
  // The harmless member is not reported as hidden. The infected one comes first under its own
  // name, then the archive once as a whole.
  ASSERT_THAT(Findings(log), ElementsAre(Pair("Test.Bad", 200), Pair("Stealth_file", 200),
                                         Pair("Test.Bad", 200), Pair("Stealth_process", 200)));
  EXPECT_EQ(log.detections[0].objectName, ToUtf8(hidden_) + "\\evil.txt");
  EXPECT_EQ(log.detections[2].objectName, ToUtf8(visible_) + "\\evil.txt");
}

TEST_F(RootkitPass, TheReputationOfAFileDoesNotCoverWhatHidesBehindItsName) {
  ReputationFolder service;
  // Of "abc".
  service.SetReply("a9993e364706816aba3e25717850c26c9cd0d89d", R"({"gen_r": 1, "ttls": 3600})");
  WriteTestFile(visible_, "abc");
  WriteTestFile(raw_, "a bad driver");
  OnPass([&](const Pass& pass) {
    pass.File(visible_, raw_.c_str());
    pass.Object(kProcess, visible_, {.data = "bad data"});
  });
  host_.StartWithReputation();
  Scan(0);
  // The service's answer alone settles the visible file, so the engine is not called.
  ASSERT_EQ(fileEngine_.CountOf("ZNA_ScanFileEx"), 0u);

  // Both hidden contents bear the name of a file with a good reputation, and still both reach the
  // engine, which makes two calls.
  EXPECT_THAT(Findings(Scan()), ElementsAre(Pair("Test.Bad", 200), Pair("Test.Bad", 200)));
  service.FailQueries();
  Scan(0);
  // The count stays at 2: with the service failing, the file is still covered by what was recorded
  // for it earlier.
  EXPECT_EQ(fileEngine_.CountOf("ZNA_ScanFileEx"), 2u) << "the file's own record was spoilt";
}

TEST_F(RootkitPass, ActsOnAHiddenFileOnlyWhenAskedToAndWhenItsNameLeadsToIt) {
  WriteTestFile(raw_, "a bad driver");
  OnPass([&](const Pass& pass) { pass.File(hidden_, raw_.c_str()); });
  host_.Start();
  const uint32_t acting = kPassAlone | VQSM_SCAN_ACT_ON_HIDDEN;

  // Nothing exists under the hidden name yet, so there is nothing to delete and the code stays
  // 200.
  EXPECT_THAT(Findings(Scan(acting, VQSM_ACTION_DELETE)), ElementsAre(Pair("Test.Bad", 200)));
  WriteTestFile(hidden_, "a bad driver");
  // Now the file exists, but the flag that permits acting is missing. With both, the next scan
  // deletes it and reports 202.
  EXPECT_THAT(Findings(Scan(kPassAlone, VQSM_ACTION_DELETE)), ElementsAre(Pair("Test.Bad", 200)));
  EXPECT_TRUE(PathExists(hidden_));
  EXPECT_THAT(Findings(Scan(acting, VQSM_ACTION_DELETE)), ElementsAre(Pair("Test.Bad", 202)));
  EXPECT_FALSE(PathExists(hidden_));
}

TEST_F(RootkitPass, WhatCannotBeReadCountsAsAFailure) {
  OnPass([&](const Pass& pass) {
    pass.Object(kProcess, L"refused", {.data = "bad", .fetchAnswer = 5});
    // With 4096 bytes of room added, this size wraps round to 0 in 32 bits.
    pass.Object(kProcess, L"wraps", {.announcedSize = 0xFFFFF000});
    // The sum does not wrap here, 0xF0001000, but it is more than a 32-bit process can set aside.
    pass.Object(kProcess, L"huge", {.announcedSize = 0xF0000000});
    // Three bytes announced allow 3 + 4096 = 4099, and this claims one more.
    pass.Object(kProcess, L"overlong", {.data = "bad", .claimedSize = 3 + 4096 + 1});
    // The data have grown from 3 to exactly 4099 bytes, the most that fits, so "bad" at their very
    // end is still found.
    pass.Object(kProcess, L"grown",
                {.data = std::string(4096, ' ').append("bad"), .announcedSize = 3});
    // `raw_` was never written, so this read fails too, but the file is still reported as hidden.
    pass.File(hidden_, raw_.c_str());
  });
  host_.Start();

  const TaskLog log = Scan();
  EXPECT_THAT(Findings(log), ElementsAre(Pair("Test.Bad", 200), Pair("Stealth_file", 200)));
  EXPECT_THAT(log.EventNames(), ElementsAre("GROWN", EventName(hidden_)));
  // These are "refused", "wraps", "huge", "overlong" and the hidden file.
  EXPECT_EQ(log.Totals().failures, 5u);
  // "wraps" and "huge" are turned down by their announced size, before the engine is asked for
  // data.
  EXPECT_EQ(rootkit_.CountOf("NG_GetObjectData"), 3u);
}

TEST_F(RootkitPass, TheCallbackRefusesAStrangeContextAndStopsACancelledScan) {
  OnPass([&](const Pass& pass) {
    NgScanContext strange = *pass.context;
    // A size the library does not expect makes it answer 0 and scan nothing.
    strange.size = 12;
    EXPECT_EQ((Pass{pass.callback, &strange}).File(visible_), 0u);
    // An unknown event is passed over, and the pass goes on.
    EXPECT_EQ(pass.callback(5, nullptr, nullptr, nullptr, nullptr, 0, pass.context), 1u);
    // The task takes only EXE, so these infected data leave no trace in the log.
    pass.Object(kProcess, L"filtered.txt", {.data = "bad"});
    // The observer cancels the task during this call, which still answers 1. The next call is the
    // first to say stop.
    EXPECT_EQ(pass.File(visible_), 1u);
    EXPECT_EQ(pass.File(visible_), 0u);
  });
  host_.Start();
  const TaskLog log = host_.Scan({.target = visible_, .flags = kPassAlone, .extensions = "EXE"},
                                 [&](const TaskLog& soFar) {
                                   if (!soFar.events.empty()) host_.Cancel(soFar.taskId);
                                 });
  EXPECT_EQ(log.order, "SREF");
}

TEST_F(RootkitPass, TellsTheEngineItsModeAndTarget) {
  std::tuple<uint32_t, uint32_t, std::wstring> given;
  rootkit_.On<NG_StartScan_t>(
      "NG_StartScan", [&](uint32_t mode, uint32_t flags, const wchar_t* target, auto, auto, auto) {
        // A null target is kept as "none", since a string cannot be made from a null pointer.
        given = {mode, flags, target ? target : L"none"};
      });
  host_.Start();
  // A Cyrillic letter, to show that the name arrives as wide text.
  const std::wstring target = host_.Files(L"\u0416.exe");
  const struct {
    uint32_t flags, action, mode;
    std::wstring target;
  } cases[] = {
      {0, VQSM_ACTION_DELETE, 0, L"none"},
      {0x800000, VQSM_ACTION_DELETE, 1, L"none"},
      {0x1000000, VQSM_ACTION_RENAME, 1, target},
      {0x1000000, VQSM_ACTION_REPORT_ONLY, 0, L"none"},
  };
  for (const auto& each : cases) {
    host_.Scan({.target = target, .action = each.action, .flags = kPassAlone | each.flags});
    EXPECT_THAT(given, FieldsAre(each.mode, 0, each.target)) << each.flags << ' ' << each.action;
  }
  // Changed after the start, and the next pass already carries it as flag 0x10.
  host_.Set("QuickNightglassScan", 1);
  Scan();
  EXPECT_THAT(given, FieldsAre(0, 0x10, L"none"));
}

TEST_F(RootkitPass, ConcurrentPassesTakeTurnsInAFreshlyLoadedEngine) {
  OnPass([&](const Pass& pass) { pass.File(visible_); });
  host_.Start();
  Scan(0);
  // A scan without the pass does not initialise the engine.
  EXPECT_EQ(rootkit_.CountOf("ZNA_Initialize"), 0u);
  Scan();
  // The engine is unloaded after each pass, so the next one starts it from scratch.
  EXPECT_FALSE(rootkit_.IsLoaded());

  rootkit_.ForgetCalls();
  std::vector<std::string> expected;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { EXPECT_EQ(Scan().order, "SREF"); });
    // Four of these groups in a row, so passes that overlapped would show up as interleaved calls.
    expected.insert(expected.end(), {"ZNA_SetProgramDirectoryW", "ZNA_Initialize", "NG_StartScan",
                                     "ZNA_Uninitialize"});
  }
  // Destroying a `jthread` joins it, so the four scans are over before the calls are read.
  threads.clear();
  std::vector<std::string> calls = rootkit_.Calls();
  // These queries are not part of a pass's fixed sequence.
  std::erase(calls, "ZNA_GetModuleInformation");
  EXPECT_EQ(calls, expected);
}

TEST_F(RootkitPass, AnEngineThatDoesNotStartLeavesTheTargetsToBeScanned) {
  rootkit_.Answer("ZNA_Initialize", 0);
  // Lacks one export, and for that none of its other functions is called either.
  const ScriptableEngine& incomplete =
      host_.AddEngine({.id = 61,
                       .kind = VQSM_ENGINE_KIND_ROOTKIT,
                       .exports = EngineExports::Rootkit().Without("NG_SetObjectData")});
  host_.Start();
  EXPECT_EQ(Scan(VQSM_SCAN_ROOTKITS).order, "SEF");
  EXPECT_EQ(rootkit_.CountOf("NG_StartScan"), 0u);
  // An engine that fails to initialise is not left loaded.
  EXPECT_FALSE(rootkit_.IsLoaded());
  EXPECT_THAT(incomplete.Calls(), IsEmpty());
}

}  // namespace
}  // namespace vqsm::test
