// Zips that Python's zipfile has read (tests/support/python_zips/make writes them, and what it
// read), some after a tar or a gzip file that tarfile or zlib read: each member reaches the engine
// with the bytes that Python reads from it, and one that zipfile refuses or does not list, or
// whose local header says other sizes than the central directory, counts as not scanned.

#include <map>
#include <sstream>

#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

struct PythonRead {
  std::string verdict;  ///< "whole", "damaged" or "refused".
  std::string bytes;
};

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
  }
  return bytes;
}

/// The members of each zip in their order, as zipfile read them.
std::map<std::string, std::vector<PythonRead>> ReadWhatPythonRead() {
  std::istringstream lines(ReadTestFile(TestBinaryPath(L"python_zips\\expected.txt")));
  std::map<std::string, std::vector<PythonRead>> zips;
  for (std::string line; std::getline(lines, line);) {
    const size_t verdictAt = line.find('\t') + 1;
    const size_t bytesAt = line.find('\t', verdictAt) + 1;
    zips[line.substr(0, verdictAt - 1)].push_back(
        {line.substr(verdictAt, bytesAt - verdictAt - 1), FromHex(line.substr(bytesAt))});
  }
  return zips;
}

using PythonZips = ReadObjectsTest;

TEST_F(PythonZips, EachMemberReachesTheEngineAsZipfileReadsIt) {
  const auto zips = ReadWhatPythonRead();
  ASSERT_GE(zips.size(), 15u);
  for (const auto& [zip, members] : zips) {
    SCOPED_TRACE(zip);
    const std::wstring name(zip.begin(), zip.end());
    CopyIntoFolder(TestBinaryPath(L"python_zips\\" + name), TestHost::Files());
    seen_.clear();
    const TaskLog log = Scan(name, VQSM_ACTION_NONE);

    uint32_t notScanned = 0;  // The scan of a zip counts one failure for all of them.
    for (size_t i = 0; i < members.size(); ++i) {
      const auto& [verdict, bytes] = members[i];
      if (verdict != "whole") ++notScanned;
      if (verdict == "refused") continue;
      EXPECT_TRUE(seen_.contains(bytes))
          << "member " << i << ", " << verdict << ": " << bytes.substr(0, 40);
    }
    ASSERT_LE(notScanned, 1u) << "which member failed would not be told";
    EXPECT_EQ(log.Totals().failures, notScanned);
  }
}

}  // namespace
}  // namespace vqsm::test
