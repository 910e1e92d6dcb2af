// Archives that other readers extract where libarchive's tar reader passes over a member, or whose
// zip members only libarchive unpacks here (tests/support/extractor_samples/make writes them, and
// what GNU tar and tarfile, or 7-Zip and libarchive from a pipe, extract): each member reaches the
// engine with those bytes, or the archive counts as not scanned.

#include <map>
#include <sstream>

#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

struct Extracted {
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

/// The members of each archive in their order, as the other reader extracted them.
std::map<std::string, std::vector<Extracted>> ReadWhatWasExtracted() {
  std::istringstream lines(ReadTestFile(TestBinaryPath(L"extractor_samples\\expected.txt")));
  std::map<std::string, std::vector<Extracted>> archives;
  for (std::string line; std::getline(lines, line);) {
    const size_t verdictAt = line.find('\t') + 1;
    const size_t bytesAt = line.find('\t', verdictAt) + 1;
    archives[line.substr(0, verdictAt - 1)].push_back(
        {line.substr(verdictAt, bytesAt - verdictAt - 1), FromHex(line.substr(bytesAt))});
  }
  return archives;
}

using ExtractorSamples = ReadObjectsTest;

TEST_F(ExtractorSamples, EachMemberReachesTheEngineAsAnotherReaderExtractsIt) {
  const auto archives = ReadWhatWasExtracted();
  ASSERT_GE(archives.size(), 12u);
  for (const auto& [archive, members] : archives) {
    SCOPED_TRACE(archive);
    const std::wstring name(archive.begin(), archive.end());
    CopyIntoFolder(TestBinaryPath(L"extractor_samples\\" + name), TestHost::Files());
    seen_.clear();
    const TaskLog log = Scan(name, VQSM_ACTION_NONE);

    uint32_t notScanned = 0;  // The scan of an archive counts one failure for all of them.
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
