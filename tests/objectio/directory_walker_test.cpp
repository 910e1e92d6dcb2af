#include "objectio/directory_walker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "host/settings/settings.h"
#include "host/util/text.h"
#include "support/import_patch.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

/// Records paths below the root, files with their size.
struct Recorder final : DirWalkCallbacks {
  explicit Recorder(std::wstring folder = TestFolder()) : root(std::move(folder)) {}

  void OnFile(const DirWalkEntry& file) override {
    EXPECT_TRUE(file.path.starts_with(root));
    seen.push_back(file.path.substr(root.size()) + L'=' + std::to_wstring(file.size));
  }
  bool Filter(const DirWalkEntry& entry) override {
    if (entry.path.ends_with(L"gone\\")) RemoveDirectoryW(entry.path.c_str());
    return entry.path.find(L"skip", root.size()) == std::wstring::npos;
  }
  void OnError(const DirWalkEntry& folder, uint32_t foldersOpened, DWORD error) override {
    EXPECT_EQ(error, DWORD{ERROR_PATH_NOT_FOUND});
    seen.push_back(folder.path.substr(root.size()) + L'!' + std::to_wstring(foldersOpened));
  }
  bool IsCancelled() override { return seen.size() >= cancelAfter; }
  void OnUnreachable(const DirWalkEntry& entry) override {
    seen.push_back(entry.path.substr(root.size()) + L'?');
  }

  std::vector<std::wstring> Walk(CDirectoryWalker::EnteredFolders* entered = nullptr) {
    walked = CDirectoryWalker(*this, root, entered).Walk();
    return seen;
  }

  std::wstring root;
  std::vector<std::wstring> seen;
  size_t cancelAfter = SIZE_MAX;
  bool walked = false;
};

TEST(DirectoryWalker, GoesBreadthFirstThroughWhatIsKept) {
  EXPECT_THAT(Recorder().Walk(), IsEmpty());
  for (const wchar_t* name : {L"\\a\\a\\deep", L"\\a\\z", L"\\z", L"\\skip.txt", L"\\skip\\x"}) {
    WriteTestFile(TestFolder() + name, "abc");
  }
  EXPECT_THAT(Recorder().Walk(), ElementsAre(L"\\z=3", L"\\a\\z=3", L"\\a\\a\\deep=3"));
  EXPECT_THAT(Recorder(TestFolder() + L"\\a\\").Walk(), ElementsAre(L"z=3", L"a\\deep=3"));
}

TEST(DirectoryWalker, ListsLongAndOddlyNamedFolders) {
  const std::wstring deep = L"\\" + std::wstring(200, L'a') + L"\\" + std::wstring(200, L'b');
  WriteTestFile(TestFolder() + deep + L"\\f", "1");
  WriteTestFile(TestFolder() + L"\\dot.\\aux", "12");
  WriteTestFile(TestFolder() + L"\\dot\\sub\\sub\\g", "123");
  for (const std::wstring prefix : {L"", L"\\\\?\\"}) {
    EXPECT_THAT(Recorder(prefix + TestFolder()).Walk(),
                ElementsAre(L"\\dot.\\aux=2", deep + L"\\f=1", L"\\dot\\sub\\sub\\g=3"));
  }
}

TEST(DirectoryWalker, ReportsAFolderThatCannotBeListedAndGoesOn) {
  EXPECT_THAT(Recorder(TestFolder() + L"\\missing").Walk(), ElementsAre(L"\\!1"));
  EXPECT_THAT(Recorder(L"").Walk(), ElementsAre(L"!1"));
  CreateTestFolders(TestFolder() + L"\\gone");
  WriteTestFile(TestFolder() + L"\\stays\\f", "");
  EXPECT_THAT(Recorder().Walk(), ElementsAre(L"\\gone\\!2", L"\\stays\\f=0"));
}

TEST(DirectoryWalker, StopsAfterTheNameAtWhichItIsCancelled) {
  for (const wchar_t* name : {L"\\a\\f", L"\\b", L"\\c"}) WriteTestFile(TestFolder() + name, "");
  Recorder recorder;
  recorder.cancelAfter = 1;
  EXPECT_THAT(recorder.Walk(), ElementsAre(L"\\b=0"));
}

BOOL WINAPI FindOnlyLinks(HANDLE find, WIN32_FIND_DATAW* found) {
  const BOOL more =
      RealFunction<decltype(FindNextFileW)>(L"kernel32", "FindNextFileW")(find, found);
  found->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return more;
}

TEST(DirectoryWalker, EntersLinkedFoldersOnlyWhenTheSettingSaysSo) {
  for (const wchar_t* name : {L"\\a\\f", L"\\b"}) WriteTestFile(TestFolder() + name, "");
  const ImportPatch patch("FindNextFileW", &FindOnlyLinks);
  EXPECT_THAT(Recorder().Walk(), ElementsAre(L"\\b=0"));
  GetSettings().ShouldScanReparsePoints = 1;
  EXPECT_THAT(Recorder().Walk(), ElementsAre(L"\\b=0", L"\\a\\f=0"));
}

TEST(DirectoryWalker, WalksThatShareTheirFoldersEnterEachOnceBetweenThem) {
  GetSettings().ShouldScanReparsePoints = 1;
  CDirectoryWalker::EnteredFolders entered;
  Recorder tree(TestBinaryPath(L"link_loops\\tree"));
  EXPECT_THAT(tree.Walk(&entered),
              UnorderedElementsAre(L"\\root.txt=4", L"\\a\\a.txt=1", L"\\a\\b\\b.txt=1",
                                   L"\\beside\\beside.txt=6"));
  // The folder beside the tree was entered through a link of the tree.
  Recorder beside(TestBinaryPath(L"link_loops\\beside"));
  EXPECT_THAT(beside.Walk(&entered), IsEmpty());
  EXPECT_FALSE(beside.walked);
  Recorder again(TestBinaryPath(L"link_loops\\beside"));
  EXPECT_THAT(again.Walk(), ElementsAre(L"\\beside.txt=6", L"\\back\\root.txt=4",
                                        L"\\back\\a\\a.txt=1", L"\\back\\a\\b\\b.txt=1"));
}

/// As on a volume without a serial number where the system cannot give a folder's final path: no
/// folder's identity is then certain.
BOOL WINAPI WithoutASerialNumber(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) {
  const auto real =
      RealFunction<decltype(GetFileInformationByHandle)>(L"kernel32", "GetFileInformationByHandle");
  if (!real(file, information)) return FALSE;
  information->dwVolumeSerialNumber = 0;
  return TRUE;
}

DWORD WINAPI NoFinalPath(HANDLE, wchar_t*, DWORD, DWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

TEST(DirectoryWalker, EntersFoldersThatItCannotTellApartAsOftenAsItMayWithoutEndlessly) {
  GetSettings().ShouldScanReparsePoints = 1;
  const ImportPatch information("GetFileInformationByHandle", &WithoutASerialNumber);
  const ImportPatch finalPath("GetFinalPathNameByHandleW", &NoFinalPath);
  // The link back up may lead to another folder; a second time round, the walk takes it for a loop.
  EXPECT_THAT(Recorder(TestBinaryPath(L"vague_loops\\loop")).Walk(),
              UnorderedElementsAre(L"\\x.txt=1", L"\\sub\\y.txt=1", L"\\sub\\up\\x.txt=1",
                                   L"\\sub\\up\\sub\\y.txt=1", L"\\sub\\up\\sub\\up\\?"));
  // Twenty links to one folder, which is not taken for a loop, but for no more than so many.
  const std::vector<std::wstring> many = Recorder(TestBinaryPath(L"vague_loops\\many")).Walk();
  const auto count = [&](wchar_t last) {
    return std::ranges::count_if(many,
                                 [&](const std::wstring& seen) { return seen.back() == last; });
  };
  EXPECT_EQ(many.size(), 20U);
  EXPECT_EQ(count(L'1'), 16) << "entered, and t.txt=1 handed on";
  EXPECT_EQ(count(L'?'), 4);
}

/// Names that listings show after their own.
std::vector<std::wstring> g_shownNames;
size_t g_nextShown = 0;

BOOL WINAPI FindAlsoShownNames(HANDLE find, WIN32_FIND_DATAW* found) {
  if (g_nextShown == g_shownNames.size()) {
    return RealFunction<decltype(FindNextFileW)>(L"kernel32", "FindNextFileW")(find, found);
  }
  *found = WIN32_FIND_DATAW{};
  g_shownNames[g_nextShown++].copy(found->cFileName, MAX_PATH - 1);
  return TRUE;
}

size_t g_comparisons = 0;

int WINAPI CountComparison(const wchar_t* one, int oneLength, const wchar_t* other, int otherLength,
                           BOOL ignoreCase) {
  ++g_comparisons;
  return RealFunction<decltype(CompareStringOrdinal)>(L"kernel32", "CompareStringOrdinal")(
      one, oneLength, other, otherLength, ignoreCase);
}

/// The names that a walk of a folder that lists `names` hands on, and those it calls unreachable.
std::pair<std::vector<std::wstring>, std::vector<std::wstring>> WalkNames(
    std::vector<std::wstring> names) {
  g_shownNames = std::move(names);
  g_nextShown = 0;
  const ImportPatch patch("FindNextFileW", &FindAlsoShownNames);
  std::pair<std::vector<std::wstring>, std::vector<std::wstring>> walked;
  for (std::wstring& seen : Recorder().Walk()) {
    const bool handedOn = seen.back() != L'?';
    seen.erase(handedOn ? seen.rfind(L'=') : seen.size() - 1);
    (handedOn ? walked.first : walked.second).push_back(seen.substr(1));
  }
  return walked;
}

size_t g_looks = 0;

DWORD WINAPI CountLook(const wchar_t* path) {
  ++g_looks;
  return RealFunction<decltype(GetFileAttributesW)>(L"kernel32", "GetFileAttributesW")(path);
}

TEST(DirectoryWalker, TellsNamesAlikeFromOthersAtAboutOneComparisonEachAndLooksOnlyAtThose) {
  std::vector<std::wstring> names;
  for (int i = 0; i < 3000; ++i) names.push_back(std::to_wstring(i) + L"\uFFFD.txt");
  names.insert(names.end(), {L"a\uFFFD.txt", L"A\uFFFD.TXT"});
  const ImportPatch comparisons("CompareStringOrdinal", &CountComparison);
  const ImportPatch looks("GetFileAttributesW", &CountLook);
  const auto [handedOn, unreachable] = WalkNames(names);
  EXPECT_EQ(handedOn.size(), 3001U);
  EXPECT_THAT(unreachable, ElementsAre(L"A\uFFFD.TXT"));
  EXPECT_LE(g_comparisons, names.size());
  // Each look makes Wine read the whole folder; only where two names are alike can it matter.
  EXPECT_EQ(g_looks, 1U) << "whether a\uFFFD.txt opens as a file";
}

TEST(DirectoryWalker, TakesNamesForTheSameExactlyWhereTheSystemsComparisonDoes) {
  // Every unit beside the replacement character, listed in the order of their values.
  std::vector<std::wstring> names;
  for (wchar_t unit = 1; unit != 0; ++unit)
    names.push_back(std::wstring{kReplacementCharacter, unit});
  const OrdinalNoCaseEqual same;
  const auto before = [](const std::wstring& one, const std::wstring& other) {
    return CompareStringOrdinal(one.data(), 2, other.data(), 2, TRUE) == CSTR_LESS_THAN;
  };
  // The first of each group that the system's comparison makes.
  std::vector<std::wstring> sorted = names;
  std::ranges::stable_sort(sorted, before);
  std::vector<std::wstring> firsts;
  std::ranges::unique_copy(sorted, std::back_inserter(firsts), same);
  std::ranges::sort(firsts);

  auto [handedOn, unreachable] = WalkNames(names);
  EXPECT_EQ(handedOn.size() + unreachable.size(), names.size());
  std::ranges::sort(handedOn);
  std::vector<std::wstring> differences;
  std::ranges::set_symmetric_difference(handedOn, firsts, std::back_inserter(differences));
  EXPECT_THAT(differences, IsEmpty());
  EXPECT_LT(firsts.size(), names.size()) << "some names differ only in case";
}

}  // namespace
}  // namespace vqsm::test
