// Archives whose members, headers and directories cross the pieces in which containers are read, at
// many offsets (tests/support/block_boundaries/make writes them, and what Python's zipfile, tarfile
// and gzip read from each member): every member reaches the engine whole, and only a zip whose
// directory is cut off counts as not scanned.

#include <sstream>

#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

struct Expected {
  std::wstring archive;
  uint32_t failures = 0;
  std::vector<std::string> members;  ///< As Python read them, in their order.
};

std::wstring Folder(std::wstring_view name = {}) {
  return TestBinaryPath(L"block_boundaries\\" + std::wstring(name));
}

std::vector<Expected> ReadExpected() {
  std::istringstream lines(ReadTestFile(Folder(L"expected.txt")));
  std::vector<Expected> archives;
  for (std::string line; std::getline(lines, line);) {
    const size_t tab = line.find('\t');
    Expected& expected = archives.emplace_back();
    expected.archive.assign(line.begin(), line.begin() + static_cast<ptrdiff_t>(tab));
    expected.failures = std::stoul(line.substr(tab + 1));
    const std::wstring read = Folder(expected.archive + L".read\\");
    for (size_t i = 0; PathExists(read + std::to_wstring(i)); ++i) {
      expected.members.push_back(ReadTestFile(read + std::to_wstring(i)));
    }
  }
  return archives;
}

using BlockBoundaries = ReadObjectsTest;

TEST_F(BlockBoundaries, EachMemberReachesTheEngineAsPythonReadsIt) {
  const std::vector<Expected> archives = ReadExpected();
  ASSERT_GE(archives.size(), 13u);
  for (const Expected& expected : archives) {
    SCOPED_TRACE(ToUtf8(expected.archive));
    ASSERT_FALSE(expected.members.empty());
    CopyIntoFolder(Folder(expected.archive), TestHost::Files());
    seen_.clear();
    const TaskLog log = Scan(expected.archive, VQSM_ACTION_NONE);

    size_t missing = 0;
    for (size_t i = 0; i < expected.members.size(); ++i) {
      if (seen_.contains(expected.members[i])) continue;
      ++missing;
      ADD_FAILURE() << "member " << i << " of " << expected.members[i].size() << " bytes, "
                    << expected.members[i].substr(0, 30);
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(log.Totals().failures, expected.failures);
  }
}

}  // namespace
}  // namespace vqsm::test
