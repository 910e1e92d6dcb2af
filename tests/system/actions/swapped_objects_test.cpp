// A file that is cleaned, deleted or renamed is the one that was scanned, whatever its name leads
// to by the time that the action begins.

#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "support/files_in_use.h"
#include "support/import_patch.h"
#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

/// Each test has a tree of its own, named for its action.
const std::map<uint32_t, std::wstring> kTrees = {{VQSM_ACTION_CLEAN, L"Clean"},
                                                 {VQSM_ACTION_DELETE, L"Delete"},
                                                 {VQSM_ACTION_RENAME, L"Rename"}};
std::wstring g_tree;

std::wstring Root(const std::wstring& name) {
  return TestBinaryPath(L"swapped_objects\\") + g_tree + L'\\' + name;
}
std::wstring Scanned() { return Root(L"scan\\top\\sub\\big.bin"); }
std::wstring ScannedFolder() { return Root(L"scan\\top"); }
std::wstring SetAside() { return Root(L"scan\\top.was"); }

/// Where a renaming of what the scanned file's name leads to could put it, or a copy to be cleaned.
constexpr const wchar_t* kRenamed[] = {L"scan\\top\\sub\\big.0in", L"victim\\big.0in",
                                       L"victim\\important.0xt", L"scan\\top\\sub\\big.bin.$DIS"};

/// What is to happen once the scan lets go of the scanned file, after its last engine.
std::function<void()> g_swap;
std::atomic<bool> g_armed = false;

bool IsScannedFile(HANDLE handle) {
  wchar_t name[MAX_PATH];
  const DWORD length = GetFinalPathNameByHandleW(handle, name, MAX_PATH, 0);
  return length != 0 && length < MAX_PATH &&
         std::wstring_view(name, length).ends_with(L"\\big.bin");
}

/// What is to happen just before the handle through which the scanned file was marked for deletion
/// closes, by when the system has checked what it can.
std::function<void()> g_beforeMarkedClose;
HANDLE g_marked = nullptr;
/// What is to happen just before the scanned file is renamed through its handle.
std::function<void()> g_beforeRename;

BOOL WINAPI MarkThenNote(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS type, void* information,
                         DWORD size) {
  if (g_beforeRename && type == FileRenameInfo && IsScannedFile(handle)) {
    std::exchange(g_beforeRename, {})();
  }
  const BOOL set = RealFunction<decltype(SetFileInformationByHandle)>(
      L"kernel32", "SetFileInformationByHandle")(handle, type, information, size);
  if (set && type == FileDispositionInfo && g_beforeMarkedClose && IsScannedFile(handle)) {
    g_marked = handle;
  }
  return set;
}

BOOL WINAPI CloseThenSwap(HANDLE handle) {
  if (g_marked && handle == g_marked) {
    g_marked = nullptr;
    std::exchange(g_beforeMarkedClose, {})();
  }
  const bool scanned = g_armed && IsScannedFile(handle);
  const BOOL closed = RealFunction<decltype(CloseHandle)>(L"kernel32", "CloseHandle")(handle);
  if (scanned && g_armed.exchange(false)) g_swap();
  return closed;
}

/// What is to happen when the scan opens a name that a renaming could give the scanned file for the
/// `g_candidateOpens`-th time.
std::function<void()> g_onCandidate;
int g_candidateOpens = 0;

/// What is to happen once the walk has listed the folder above the scanned file's, and so knows of
/// that folder. The listing is found by its pattern.
std::function<void()> g_afterTopListing;
HANDLE g_topListing = nullptr;

HANDLE WINAPI FindThenNote(const wchar_t* pattern, WIN32_FIND_DATAW* found) {
  const HANDLE listing =
      RealFunction<decltype(FindFirstFileW)>(L"kernel32", "FindFirstFileW")(pattern, found);
  if (g_afterTopListing && std::wstring_view(pattern).ends_with(L"\\top\\*.*")) {
    g_topListing = listing;
  }
  return listing;
}

BOOL WINAPI CloseThenSwapListing(HANDLE listing) {
  const BOOL closed = RealFunction<decltype(FindClose)>(L"kernel32", "FindClose")(listing);
  if (g_afterTopListing && listing == std::exchange(g_topListing, nullptr)) {
    std::exchange(g_afterTopListing, {})();
  }
  return closed;
}

std::function<void()> g_onOpen;
int g_opensLeft = 0;
/// What is to happen when the scan opens the scanned file's name for writing.
std::function<void()> g_onWriting;

HANDLE WINAPI OpenThenSwap(const wchar_t* name, DWORD access, DWORD share,
                           SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                           HANDLE templateFile) {
  if (g_onWriting && (access & GENERIC_WRITE) && std::wstring_view(name).ends_with(L"\\big.bin")) {
    std::exchange(g_onWriting, {})();
  }
  if (g_onOpen && std::wstring_view(name).ends_with(L"\\big.bin") && --g_opensLeft == 0) {
    std::exchange(g_onOpen, {})();
  }
  if (g_onCandidate && std::wstring_view(name).ends_with(L"\\big.0in") && --g_candidateOpens == 0) {
    std::exchange(g_onCandidate, {})();
  }
  return RealFunction<decltype(CreateFileW)>(L"kernel32", "CreateFileW")(
      name, access, share, security, disposition, flags, templateFile);
}

void Move(const std::wstring& from, const std::wstring& to, DWORD flags = 0) {
  if (!MoveFileExW(from.c_str(), to.c_str(), flags)) throw std::runtime_error("cannot move");
}

class SwappedObjects : public ActionsTest, public testing::WithParamInterface<uint32_t> {
 protected:
  SwappedObjects() {
    g_tree = kTrees.at(GetParam());
    host_.Start();
    started_ = true;
    engine_.OnScan([this](const ScanCall& call) {
      const bool looked = Look(call);
      g_armed = true;
      return looked;
    });
  }
  ~SwappedObjects() override {
    g_armed = false;
    g_onCandidate = {};
    g_onWriting = {};
    g_afterTopListing = {};
    g_beforeMarkedClose = {};
    g_marked = nullptr;
    g_beforeRename = {};
    PutFolderBack();
  }

  /// The scanned file's folder makes way for one that was made beforehand, unless something has it
  /// open.
  bool TrySwapFolderFor(const std::wstring& holder) {
    if (!MoveFileExW(ScannedFolder().c_str(), SetAside().c_str(), 0)) return false;
    Move(Root(L"holders\\" + holder), ScannedFolder());
    holder_ = holder;
    return true;
  }
  std::function<void()> SwapFolderFor(const std::wstring& holder) {
    return [this, holder] {
      if (!TrySwapFolderFor(holder)) throw std::runtime_error("cannot swap");
    };
  }

  /// Puts the scanned file's folder back in its place, and the one that stood there meanwhile in
  /// its own. False when no folder was swapped.
  bool PutFolderBack() {
    if (holder_.empty()) return false;
    Move(ScannedFolder(), Root(L"holders\\" + std::exchange(holder_, {})));
    Move(SetAside(), ScannedFolder());
    return true;
  }

  const ImportPatch<decltype(CloseHandle)> close_{host_.Module(), "CloseHandle", &CloseThenSwap};
  const ImportPatch<decltype(CreateFileW)> open_{host_.Module(), "CreateFileW", &OpenThenSwap};
  std::wstring holder_;  ///< The one that stands in the scanned file's folder's place.
};

TEST_P(SwappedObjects, WhatTheNameLeadsToByThenIsLeftAsItWas) {
  const struct {
    const char* swap;
    std::function<void()> swapping;
    std::wstring innocent;  ///< The file that the scanned file's name leads to afterwards.
  } cases[] = {
      {"a link to a file outside", SwapFolderFor(L"file_link"), Root(L"victim\\important.txt")},
      {"a folder on the path for a link", SwapFolderFor(L"folder_link"), Root(L"victim\\big.bin")},
      {"an ordinary file",
       [] {
         Move(Scanned(), Root(L"scan\\top\\sub\\big.was"));
         Move(Root(L"scan\\top\\sub\\other"), Scanned());
       },
       Scanned()},
  };
  for (const bool archives : {false, true}) {
    for (const auto& [swap, swapping, innocent] : cases) {
      SCOPED_TRACE(swap);
      SCOPED_TRACE(archives ? "archives" : "plain");
      CreateTestFolders(Root(L"scan\\top\\sub"));
      WriteTestFile(Scanned(), kInfected);
      WriteTestFile(Root(L"scan\\top\\sub\\other"), "innocent");
      WriteTestFile(Root(L"victim\\important.txt"), "innocent");
      WriteTestFile(Root(L"victim\\big.bin"), "innocent");
      // What a run before this one may have left.
      for (const wchar_t* renamed : kRenamed) DeleteFileW(Root(renamed).c_str());
      DeleteFileW(Root(L"scan\\top\\sub\\big.was").c_str());
      DeleteFileW(Root(L"holders\\file_link\\sub\\big.0in").c_str());
      g_swap = swapping;
      const TaskLog log =
          host_.Scan({.target = Scanned(), .action = GetParam(), .archives = archives});
      ASSERT_FALSE(g_armed) << "the file was never let go";
      ASSERT_EQ(log.detections.size(), 1u);
      // A cleaning that fails is followed by the built-in secondary action, which is to report; the
      // object cannot be opened again afterwards.
      const bool cleans = GetParam() == VQSM_ACTION_CLEAN;
      EXPECT_EQ(log.detections[0].details.resultCode, cleans ? 200u : 205u);
      EXPECT_EQ(CountsOf(log), (Counts{1, 0, 0, 0, cleans ? 1u : 0u}));
      EXPECT_EQ(ReadTestFile(innocent), "innocent");
      for (const wchar_t* renamed :
           {L"scan\\top\\sub\\big.0in", L"victim\\big.0in", L"victim\\important.0xt"}) {
        EXPECT_FALSE(PathExists(Root(renamed))) << ToUtf8(renamed);
      }
      if (!PutFolderBack()) continue;
      EXPECT_EQ(ReadTestFile(Scanned()), kInfected) << "the scanned file is gone";
    }
  }
}

// A renaming looks at the names that it could give the file, which takes time when one of them
// holds a file already: the whole file is compared with it, and the file is deleted in place of the
// renaming when they are the same. Meanwhile a folder on the path becomes a link.
class SwappedWhileRenaming : public SwappedObjects {
 protected:
  SwappedWhileRenaming() { g_tree = L"Renaming"; }
};

TEST_P(SwappedWhileRenaming, AFolderOnThePathLeavesWhatItLeadsToAsItWas) {
  const struct {
    const char* when;
    int opens;          ///< Of the name that is taken.
    std::string taken;  ///< What the first name that the file could have holds.
  } cases[] = {{"before the comparison", 1, "another"}, {"during the comparison", 2, kInfected}};
  for (const auto& [when, opens, taken] : cases) {
    SCOPED_TRACE(when);
    g_swap = [] {};
    CreateTestFolders(Root(L"scan\\top\\sub"));
    WriteTestFile(Scanned(), kInfected);
    WriteTestFile(Root(L"scan\\top\\sub\\big.0in"), taken);
    WriteTestFile(Root(L"victim\\big.bin"), "innocent");
    WriteTestFile(Root(L"victim\\big.0in"), taken);
    for (const wchar_t* renamed : {L"scan\\top\\sub\\big.1in", L"victim\\big.1in"}) {
      DeleteFileW(Root(renamed).c_str());
    }
    g_candidateOpens = opens;
    g_onCandidate = SwapFolderFor(L"folder_link");
    const TaskLog log = host_.Scan({.target = Scanned(), .action = GetParam()});
    ASSERT_FALSE(g_onCandidate) << "no name was looked at";
    ASSERT_EQ(log.detections.size(), 1u);
    EXPECT_EQ(log.detections[0].details.resultCode, 205u);
    EXPECT_EQ(ReadTestFile(Root(L"victim\\big.bin")), "innocent");
    EXPECT_FALSE(PathExists(Root(L"victim\\big.1in")));
    ASSERT_TRUE(PutFolderBack()) << "no swap";
    EXPECT_EQ(ReadTestFile(Scanned()), kInfected);
    EXPECT_FALSE(PathExists(Root(L"scan\\top\\sub\\big.1in")));
  }
}

// The name is a link from the start: the scan reads what it leads to, but the object at the name is
// the link, which Wine follows even when asked not to: where the object stands tells them apart.
TEST_P(SwappedObjects, WhatALinkLeadsToIsLeftAsItWas) {
  g_swap = [] {};
  engine_.OnScan([this](const ScanCall& call) {
    return (call.flags & VQSM_ENGINE_SCAN_CLEAN) ? clean_(call) : Look(call);
  });
  const std::wstring detected = Root(L"victim\\detected.bin");
  WriteTestFile(detected, kInfected);
  for (const wchar_t* renamed : {L"victim\\detected.0in", L"linked\\big.0in"}) {
    DeleteFileW(Root(renamed).c_str());
  }
  const TaskLog log = host_.Scan({.target = Root(L"linked"), .action = GetParam()});
  ASSERT_EQ(log.detections.size(), 1u);
  // A cleaning that is refused is only reported, as when the engine cannot clean.
  EXPECT_EQ(log.detections[0].details.resultCode, GetParam() == VQSM_ACTION_CLEAN ? 200u : 205u);
  EXPECT_EQ(CountsOf(log), (Counts{1, 0, 0, 0, 0}));
  EXPECT_EQ(ReadTestFile(detected), kInfected);
  EXPECT_EQ(ReadTestFile(Root(L"linked\\big.bin")), kInfected) << "the link is gone";
  EXPECT_FALSE(PathExists(Root(L"victim\\detected.0in")));
  EXPECT_FALSE(PathExists(Root(L"linked\\big.0in")));
}

bool IsReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// A file's attributes are cleared while an engine cleans it, and put back afterwards: those of the
// file that was scanned, whatever its name leads to by then.
class SwappedWhileCleaning : public SwappedObjects {
 protected:
  SwappedWhileCleaning() {
    g_tree = L"Cleaning";
    engine_.OnScan([this](const ScanCall& call) {
      if (call.flags & VQSM_ENGINE_SCAN_CLEAN) return clean_(call);
      const bool looked = Look(call);
      g_armed = true;
      return looked;
    });
  }
};

TEST_P(SwappedWhileCleaning, NoOtherFileHasItsAttributesChanged) {
  const std::wstring innocent = Root(L"victim\\important.txt");
  const struct {
    const char* when;
    bool first;  ///< The swap comes before the cleaning begins, else while the engine cleans.
  } cases[] = {{"before the cleaning", true}, {"while the engine cleans", false}};
  for (const auto& [when, first] : cases) {
    SCOPED_TRACE(when);
    CreateTestFolders(Root(L"scan\\top\\sub"));
    SetFileAttributesW(innocent.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteTestFile(Scanned(), kInfected);
    WriteTestFile(innocent, "innocent");
    // Whichever has its attributes cleared first, only the scanned one may change.
    ASSERT_TRUE(
        SetFileAttributesW((first ? innocent : Scanned()).c_str(), FILE_ATTRIBUTE_READONLY));
    g_swap = first ? SwapFolderFor(L"file_link") : [] {};
    bool innocentChanged = false;
    clean_ = [&, first](const ScanCall& call) {
      if (!first) SwapFolderFor(L"file_link")();
      innocentChanged |= IsReadOnly(innocent) != first;
      return CutOffVirus(call);
    };
    const TaskLog log = host_.Scan({.target = Scanned(), .action = VQSM_ACTION_CLEAN});
    ASSERT_EQ(log.detections.size(), 1u);
    EXPECT_EQ(log.detections[0].details.resultCode, 200u);
    EXPECT_FALSE(innocentChanged) << "while the engine cleaned";
    EXPECT_EQ(IsReadOnly(innocent), first);
    EXPECT_EQ(ReadTestFile(innocent), "innocent");
    ASSERT_TRUE(PutFolderBack()) << "no swap";
    EXPECT_EQ(ReadTestFile(Scanned()), kInfected);
    EXPECT_EQ(IsReadOnly(Scanned()), !first) << "the scanned file lost its attributes";
    SetFileAttributesW(Scanned().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  SetFileAttributesW(innocent.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// An engine may clean a file by making it anew, which empties whatever the name leads to as it is
// opened, before it can be told from the scanned file.
class SwappedWhileRecreating : public SwappedWhileCleaning {
 protected:
  SwappedWhileRecreating() { g_tree = L"Recreating"; }
};

TEST_P(SwappedWhileRecreating, OnlyTheScannedFileIsMadeAnew) {
  g_swap = [] {};
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "in place");
    CreateTestFolders(Root(L"scan\\top\\sub"));
    WriteTestFile(Scanned(), kInfected);
    WriteTestFile(Root(L"victim\\important.txt"), "innocent");
    bool opened = false;
    clean_ = [&](const ScanCall& call) {
      if (swapped) g_onWriting = SwapFolderFor(L"file_link");
      const ZnaHostServices& host = engine_.Services();
      const uint32_t file = host.openFile(call.parent, call.name, VQSM_OPEN_CREATE, false);
      opened = file != VQSM_NO_FILE;
      uint32_t count = 0;
      if (opened) host.writeFile(file, kHealthy.data(), kHealthy.size(), &count);
      if (opened) host.closeFile(file);
      Say(call.contextId, /*cleaned=*/count == kHealthy.size());
      return true;
    };
    const TaskLog log = host_.Scan({.target = Scanned(), .action = VQSM_ACTION_CLEAN});
    ASSERT_FALSE(g_onWriting) << "the file was never opened for writing";
    ASSERT_EQ(log.detections.size(), 1u);
    EXPECT_EQ(opened, !swapped);
    EXPECT_EQ(log.detections[0].details.resultCode, swapped ? 200u : 201u);
    EXPECT_EQ(ReadTestFile(Root(L"victim\\important.txt")), "innocent");
    ASSERT_EQ(PutFolderBack(), swapped);
    EXPECT_EQ(ReadTestFile(Scanned()), swapped ? kInfected : kHealthy);
  }
}

// A walk that does not follow links lists a folder some time after it has found it: meanwhile the
// folder may become a link that leads out of the scanned tree.
class SwappedWhileWalking : public SwappedObjects {
 protected:
  SwappedWhileWalking() { g_tree = L"Walking"; }

  const ImportPatch<decltype(FindFirstFileW)> find_{host_.Module(), "FindFirstFileW",
                                                    &FindThenNote};
  const ImportPatch<decltype(FindClose)> close_{host_.Module(), "FindClose", &CloseThenSwapListing};
};

TEST_P(SwappedWhileWalking, AFolderThatBecomesALinkIsNotEntered) {
  g_swap = [] {};
  CreateTestFolders(Root(L"scan\\top\\sub"));
  WriteTestFile(Scanned(), kInfected);
  WriteTestFile(Root(L"victim\\big.bin"), kInfected);
  g_afterTopListing = SwapFolderFor(L"folder_link");
  const TaskLog log = host_.Scan({.target = Root(L"scan"), .action = GetParam()});
  ASSERT_FALSE(g_afterTopListing) << "no swap";
  EXPECT_THAT(log.detections, testing::IsEmpty());
  EXPECT_EQ(CountsOf(log), (Counts{0, 0, 0, 0, 1}));
  EXPECT_EQ(ReadTestFile(Root(L"victim\\big.bin")), kInfected);
  ASSERT_TRUE(PutFolderBack());
  EXPECT_EQ(ReadTestFile(Scanned()), kInfected);
}

// Some systems show no link that leads nowhere, but move a file onto it as onto a free name.
class TakenNamesSerial : public SwappedObjects {
 protected:
  TakenNamesSerial() { g_tree = L"Taken"; }
};

TEST_P(TakenNamesSerial, ALinkThatLeadsNowhereKeepsItsPlace) {
  g_swap = [] {};
  const std::wstring detected = Root(L"dangling\\big.bin");
  const std::wstring gone = Root(L"victim\\gone");
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "at the next restart" : "at once");
    DeleteFileW(gone.c_str());
    DeleteFileW(Root(L"dangling\\big.1in").c_str());
    WriteTestFile(detected, kInfected);
    const PendingMoves moves(host_.Module());
    OwnedHandle holder = held ? HoldInUse(detected) : OwnedHandle();
    const TaskLog log = host_.Scan({.target = detected, .action = GetParam()});
    ASSERT_EQ(log.detections.size(), 1u);
    EXPECT_EQ(log.detections[0].details.resultCode, 203u);
    if (held) {
      EXPECT_THAT(moves.List(Root(L"dangling")), testing::ElementsAre(L"big.bin > big.1in"));
    } else {
      ASSERT_TRUE(PathExists(Root(L"dangling\\big.1in"))) << "the link was replaced";
      EXPECT_EQ(ReadTestFile(Root(L"dangling\\big.1in")), kInfected);
    }
    holder.reset();
    WriteTestFile(gone, "innocent");
    EXPECT_EQ(ReadTestFile(Root(L"dangling\\big.0in")), "innocent") << "the link was replaced";
  }
  DeleteFileW(gone.c_str());
  DeleteFileW(detected.c_str());
}

// Whichever opening of the scanned file's name the swap comes before, on either road, no other file
// is touched, and what is reported of the scanned file is what was done to it.
class SwappedAtOpen : public SwappedObjects {
 protected:
  SwappedAtOpen() { g_tree = L"Opens" + kTrees.at(GetParam()); }
};

TEST_P(SwappedAtOpen, WhicheverOpenTheSwapComesBeforeOnlyTheScannedFileIsTouched) {
  engine_.OnScan([this](const ScanCall& call) {
    return (call.flags & VQSM_ENGINE_SCAN_CLEAN) ? CutOffVirus(call) : Look(call);
  });
  g_swap = [] {};
  int fired = 0;
  for (const bool archives : {false, true}) {
    for (const int holder : {0, 1, 2}) {
      for (int at = 1; at <= 10; ++at) {
        SCOPED_TRACE(at);
        SCOPED_TRACE(holder);
        SCOPED_TRACE(archives ? "archives" : "plain");
        CreateTestFolders(Root(L"scan\\top\\sub"));
        WriteTestFile(Scanned(), kInfected);
        WriteTestFile(Root(L"scan\\top\\sub\\other"), "innocent");
        WriteTestFile(Root(L"victim\\important.txt"), "innocent");
        WriteTestFile(Root(L"victim\\big.bin"), "innocent");
        for (const wchar_t* renamed : kRenamed) DeleteFileW(Root(renamed).c_str());
        DeleteFileW(Root(L"scan\\top\\sub\\big.was").c_str());
        std::wstring innocent = Scanned();
        bool moved = false;
        if (holder == 0) {
          g_onOpen = [&moved] {
            if (!MoveFileExW(Scanned().c_str(), Root(L"scan\\top\\sub\\big.was").c_str(), 0))
              return;
            Move(Root(L"scan\\top\\sub\\other"), Scanned());
            moved = true;
          };
        } else {
          g_onOpen = [this, holder, &moved] {
            moved = TrySwapFolderFor(holder == 1 ? L"file_link" : L"folder_link");
          };
          innocent = Root(holder == 1 ? L"victim\\important.txt" : L"victim\\big.bin");
        }
        g_opensLeft = at;
        const TaskLog log =
            host_.Scan({.target = Scanned(), .action = GetParam(), .archives = archives});
        const bool swapped = moved;
        g_onOpen = {};
        fired += swapped;
        if (holder == 0 && !swapped) innocent = Root(L"scan\\top\\sub\\other");
        std::string codes;
        for (const DetectionReport& report : log.detections) {
          codes += std::to_string(report.details.resultCode) + ' ';
        }
        EXPECT_EQ(ReadTestFile(innocent), "innocent") << codes;
        for (const wchar_t* renamed : {L"victim\\big.0in", L"victim\\important.0xt"}) {
          EXPECT_FALSE(PathExists(Root(renamed))) << ToUtf8(renamed);
        }
        PutFolderBack();
        const std::wstring scannedNow =
            holder == 0 && swapped ? Root(L"scan\\top\\sub\\big.was") : Scanned();
        // What the log says was done to the scanned file is what was done to it.
        for (const DetectionReport& report : log.detections) {
          const uint32_t code = report.details.resultCode;
          if (code == VQSM_RESULT_REPORTED || code == VQSM_RESULT_ACTION_FAILED) {
            EXPECT_EQ(ReadTestFile(scannedNow), kInfected) << codes;
          }
          if (code == VQSM_RESULT_DELETED || code == VQSM_RESULT_RENAMED) {
            EXPECT_FALSE(PathExists(scannedNow)) << codes;
          }
          if (code == VQSM_RESULT_DISINFECTED) {
            EXPECT_NE(ReadTestFile(scannedNow), kInfected) << codes;
          }
        }
        if (!swapped) {
          // Nothing was swapped, or nothing could be while the file was open: the action is done.
          ASSERT_EQ(log.detections.size(), 1u);
          EXPECT_EQ(log.detections[0].details.resultCode, GetParam() == VQSM_ACTION_CLEAN ? 201u
                                                          : GetParam() == VQSM_ACTION_DELETE
                                                              ? 202u
                                                              : 203u);
        }
      }
    }
  }
  EXPECT_GT(fired, 0);
}

// A container that is itself detected is opened again for its own scan after its members: the file
// that is opened then may be another, though the name is the same, even one outside the scanned
// folder when a folder on the path has become a link. Only the file whose members were read may be
// scanned as the container and deleted.
class SwappedContainer : public SwappedObjects {
 protected:
  SwappedContainer() { g_tree = L"Container" + kTrees.at(GetParam()); }
};

TEST_P(SwappedContainer, OnlyTheScannedContainerIsDeletedOrRenamed) {
  g_swap = [] {};
  std::string archive = ReadTestFile(TestBinaryPath(L"sample_archives\\plain.tar"));
  // None of its members is detected, only the container itself.
  for (size_t at; (at = archive.find(kVirus)) != std::string::npos;) {
    archive.replace(at, kVirus.size(), "<clean>");
  }
  const std::string detected = archive + kVirus;
  const bool deletes = GetParam() == VQSM_ACTION_DELETE;
  int swaps = 0;
  for (const std::wstring holder : {L"file_link", L"folder_link"}) {
    const std::wstring outside =
        Root(holder == L"file_link" ? L"victim\\important.txt" : L"victim\\big.bin");
    for (int at = 2; at <= 6; ++at) {
      SCOPED_TRACE(at);
      SCOPED_TRACE(ToUtf8(holder));
      CreateTestFolders(Root(L"scan\\top\\sub"));
      WriteTestFile(Scanned(), detected);
      WriteTestFile(outside, detected);
      for (const wchar_t* renamed : kRenamed) DeleteFileW(Root(renamed).c_str());
      bool moved = false;
      g_onOpen = [this, &moved, holder] { moved = TrySwapFolderFor(holder); };
      g_opensLeft = at;
      const TaskLog log = host_.Scan({.target = Scanned(), .action = GetParam(), .archives = true});
      g_onOpen = {};
      swaps += moved;
      EXPECT_EQ(ReadTestFile(outside), detected) << "a file outside the scanned folder was touched";
      EXPECT_FALSE(PathExists(Root(L"victim\\big.0in")));
      EXPECT_FALSE(PathExists(Root(L"victim\\important.0xt")));
      // Its members were read from one file, and the other is not its own scan: it failed.
      if (log.detections.empty()) {
        EXPECT_EQ(log.Totals().failures, 1u);
      }
      PutFolderBack();
      if (!moved) {
        ASSERT_EQ(log.detections.size(), 1u);
        EXPECT_EQ(log.detections[0].details.resultCode, deletes ? 202u : 203u);
      }
      for (const DetectionReport& report : log.detections) {
        const uint32_t code = report.details.resultCode;
        if (code == VQSM_RESULT_DELETED || code == VQSM_RESULT_RENAMED) {
          EXPECT_FALSE(PathExists(Scanned())) << "reported done, yet it stays";
        }
      }
    }
  }
  EXPECT_GT(swaps, 0);
}

// The system carries out a deletion as the last handle closes, by the path that the file was opened
// with: a folder on the path that has become a link by then leaves the file where it was. So does
// the deletion in place of a renaming, when another name holds the same content already.
class SwappedWhileDeleting : public SwappedObjects {
 protected:
  SwappedWhileDeleting() { g_tree = L"Deleting" + kTrees.at(GetParam()); }

  const ImportPatch<decltype(SetFileInformationByHandle)> mark_{
      host_.Module(), "SetFileInformationByHandle", &MarkThenNote};
};

TEST_P(SwappedWhileDeleting, AFileLeftWhereItWasIsNotReportedDeleted) {
  g_swap = [] {};
  const std::wstring twin = Root(L"scan\\top\\sub\\big.0in");
  for (const bool archives : {false, true}) {
    SCOPED_TRACE(archives ? "archives" : "plain");
    CreateTestFolders(Root(L"scan\\top\\sub"));
    WriteTestFile(Scanned(), kInfected);
    WriteTestFile(Root(L"victim\\big.bin"), "innocent");
    DeleteFileW(Root(L"victim\\big.0in").c_str());
    if (GetParam() == VQSM_ACTION_RENAME) WriteTestFile(twin, kInfected);
    ASSERT_TRUE(SetFileAttributesW(Scanned().c_str(), FILE_ATTRIBUTE_READONLY));
    g_beforeMarkedClose = SwapFolderFor(L"folder_link");
    const TaskLog log =
        host_.Scan({.target = Scanned(), .action = GetParam(), .archives = archives});
    ASSERT_FALSE(g_beforeMarkedClose) << "the file was never marked for deletion";
    ASSERT_EQ(log.detections.size(), 1u);
    EXPECT_EQ(log.detections[0].details.resultCode, VQSM_RESULT_ACTION_FAILED);
    EXPECT_EQ(ReadTestFile(Root(L"victim\\big.bin")), "innocent");
    EXPECT_FALSE(PathExists(Root(L"victim\\big.0in")));
    ASSERT_TRUE(PutFolderBack());
    EXPECT_EQ(ReadTestFile(Scanned()), kInfected) << "the scanned file is gone";
    EXPECT_TRUE(IsReadOnly(Scanned())) << "the scanned file lost its attributes";
    SetFileAttributesW(Scanned().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

// A renaming, too, is carried out by the path that the file was opened with: a folder on the path
// that becomes a link at that moment has the system move what the link leads to, and the scanned
// file stays where it was.
class SwappedAtRenaming : public SwappedWhileDeleting {
 protected:
  SwappedAtRenaming() { g_tree = L"Moved"; }
};

TEST_P(SwappedAtRenaming, AFileLeftWhereItWasIsNotReportedRenamed) {
  g_swap = [] {};
  // Whoever swaps the folder may also give the scanned file a second name at the target, which then
  // leads to it as a renamed file's would.
  for (const bool secondName : {false, true}) {
    for (const bool archives : {false, true}) {
      SCOPED_TRACE(std::string(archives ? "archives" : "plain") +
                   (secondName ? ", a second name at the target" : ""));
      CreateTestFolders(Root(L"scan\\top\\sub"));
      WriteTestFile(Scanned(), kInfected);
      WriteTestFile(Root(L"victim\\big.bin"), "innocent");
      for (const wchar_t* renamed : kRenamed) DeleteFileW(Root(renamed).c_str());
      g_beforeRename = [this, swap = SwapFolderFor(L"folder_link"), secondName] {
        swap();
        if (secondName) {
          const std::wstring inside = SetAside() + L"\\sub\\";
          if (!CreateHardLinkW((inside + L"big.0in").c_str(), (inside + L"big.bin").c_str(),
                               nullptr)) {
            throw std::runtime_error("cannot link");
          }
        }
      };
      const TaskLog log =
          host_.Scan({.target = Scanned(), .action = GetParam(), .archives = archives});
      ASSERT_FALSE(g_beforeRename) << "the file was never renamed";
      ASSERT_EQ(log.detections.size(), 1u);
      EXPECT_EQ(log.detections[0].details.resultCode, VQSM_RESULT_ACTION_FAILED);
      ASSERT_TRUE(PutFolderBack());
      EXPECT_EQ(ReadTestFile(Scanned()), kInfected) << "the scanned file was renamed";
      EXPECT_EQ(PathExists(Root(L"scan\\top\\sub\\big.0in")), secondName);
    }
  }
}

// A file that is unlinked during its scan frees its inode number, which the next new file may get
// at once, and a new file at its name would then have its identity: the scanned file stays open
// until its action is done.
class ReusedIdentity : public SwappedObjects {
 protected:
  ReusedIdentity() { g_tree = L"Reused" + kTrees.at(GetParam()); }
};

uint64_t IndexOf(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION information{};
  GetFileInformationByHandle(file, &information);
  CloseHandle(file);
  return ULARGE_INTEGER{{information.nFileIndexLow, information.nFileIndexHigh}}.QuadPart;
}

TEST_P(ReusedIdentity, ANewFileAtTheNameIsLeftAlone) {
  const std::wstring gone = Root(L"scan\\top\\gone.bin");
  int reused = 0;
  for (const bool archives : {false, true}) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(run);
      SCOPED_TRACE(archives ? "archives" : "plain");
      CreateTestFolders(Root(L"scan\\top\\sub"));
      for (const wchar_t* renamed : kRenamed) DeleteFileW(Root(renamed).c_str());
      WriteTestFile(Scanned(), kInfected);
      const uint64_t scannedIndex = IndexOf(Scanned());
      // Once the scan lets go of the file: it is unlinked, and a clean file made at its name.
      g_swap = [&] {
        Move(Scanned(), gone);
        DeleteFileW(gone.c_str());
        WriteTestFile(Scanned(), "innocent");
        reused += IndexOf(Scanned()) == scannedIndex;
      };
      const TaskLog log =
          host_.Scan({.target = Scanned(), .action = GetParam(), .archives = archives});
      ASSERT_FALSE(g_armed) << "the file was never let go";
      ASSERT_EQ(log.detections.size(), 1u);
      EXPECT_EQ(log.detections[0].details.resultCode, VQSM_RESULT_ACTION_FAILED);
      EXPECT_EQ(ReadTestFile(Scanned()), "innocent");
      EXPECT_FALSE(PathExists(Root(L"scan\\top\\sub\\big.0in")));
      EXPECT_FALSE(PathExists(gone)) << "the scanned file was not let go of";
    }
  }
  RecordProperty("reused", reused);
}

INSTANTIATE_TEST_SUITE_P(, SwappedWhileDeleting,
                         testing::Values(VQSM_ACTION_DELETE, VQSM_ACTION_RENAME),
                         [](const auto& action) { return ToUtf8(kTrees.at(action.param)); });
INSTANTIATE_TEST_SUITE_P(, SwappedAtRenaming, testing::Values(VQSM_ACTION_RENAME));
INSTANTIATE_TEST_SUITE_P(, ReusedIdentity, testing::Values(VQSM_ACTION_DELETE, VQSM_ACTION_RENAME),
                         [](const auto& action) { return ToUtf8(kTrees.at(action.param)); });
INSTANTIATE_TEST_SUITE_P(, SwappedWhileCleaning, testing::Values(VQSM_ACTION_CLEAN));
INSTANTIATE_TEST_SUITE_P(, SwappedWhileRecreating, testing::Values(VQSM_ACTION_CLEAN));
INSTANTIATE_TEST_SUITE_P(, SwappedWhileWalking, testing::Values(VQSM_ACTION_DELETE));
INSTANTIATE_TEST_SUITE_P(, TakenNamesSerial, testing::Values(VQSM_ACTION_RENAME));
INSTANTIATE_TEST_SUITE_P(, SwappedWhileRenaming, testing::Values(VQSM_ACTION_RENAME));
INSTANTIATE_TEST_SUITE_P(, SwappedContainer,
                         testing::Values(VQSM_ACTION_DELETE, VQSM_ACTION_RENAME),
                         [](const auto& action) { return ToUtf8(kTrees.at(action.param)); });
INSTANTIATE_TEST_SUITE_P(, SwappedAtOpen,
                         testing::Values(VQSM_ACTION_CLEAN, VQSM_ACTION_DELETE, VQSM_ACTION_RENAME),
                         [](const auto& action) { return ToUtf8(kTrees.at(action.param)); });
INSTANTIATE_TEST_SUITE_P(, SwappedObjects,
                         testing::Values(VQSM_ACTION_CLEAN, VQSM_ACTION_DELETE, VQSM_ACTION_RENAME),
                         [](const auto& action) { return ToUtf8(kTrees.at(action.param)); });

}  // namespace
}  // namespace vqsm::test
