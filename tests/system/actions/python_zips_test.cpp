// Zips and tars (tests/support/python_zips/make writes them), each read by the common readers that
// apply to it: unzip, 7-Zip, Python's zipfile and tarfile, GNU tar and libarchive reading the file
// as a stream. Whatever any of them writes out reaches the engine, or the archive counts as not
// scanned; one that all read whole, and alike, is scanned whole. Beside that, zipfile's view of
// each member (7-Zip's for a method that zipfile lacks): one that zipfile refuses, or whose local
// header says other sizes than the central directory, counts as not scanned.

#include <map>
#include <sstream>

#include "system/actions/actions_fixture.h"

namespace vqsm::test {
namespace {

struct PythonRead {
  std::string verdict;  ///< "whole", "damaged" or "refused".
  std::string bytes;
};

/// What one reader wrote out of a sample.
struct Reading {
  std::string group;  ///< Readers of one group read the same part of the sample.
  bool whole = true;
  std::multiset<std::string> written;
};

std::string FromHex(std::string_view hex) {
  std::string bytes;
  for (size_t at = 0; at + 1 < hex.size(); at += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(at, 2)), nullptr, 16)));
  }
  return bytes;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream stream(line);
  for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
  if (line.ends_with('\t')) fields.emplace_back();
  return fields;
}

/// The members of each zip in their order, as zipfile read them.
std::map<std::string, std::vector<PythonRead>> ReadWhatPythonRead() {
  std::istringstream lines(ReadTestFile(TestBinaryPath(L"python_zips\\expected.txt")));
  std::map<std::string, std::vector<PythonRead>> zips;
  for (std::string line; std::getline(lines, line);) {
    const auto fields = Fields(line);
    zips[fields.at(0)].push_back({fields.at(1), FromHex(fields.at(2))});
  }
  return zips;
}

/// For each sample, what each of its readers wrote out.
std::map<std::string, std::map<std::string, Reading>> ReadWhatReadersWrote() {
  std::istringstream lines(ReadTestFile(TestBinaryPath(L"python_zips\\readers.txt")));
  std::map<std::string, std::map<std::string, Reading>> samples;
  for (std::string line; std::getline(lines, line);) {
    const auto fields = Fields(line);
    Reading& reading = samples[fields.at(0)][fields.at(2)];
    reading.group = fields.at(1);
    reading.whole = fields.at(3) == "whole";
    if (!fields.at(4).empty()) reading.written.insert(FromHex(fields.at(4)));
  }
  return samples;
}

/// True where every reader read the sample without complaint, and those of a group alike.
bool AllReadWhole(const std::map<std::string, Reading>& readings) {
  std::map<std::string, const Reading*> firstOfGroup;
  for (const auto& [reader, reading] : readings) {
    if (!reading.whole) return false;
    const auto [first, isFirst] = firstOfGroup.emplace(reading.group, &reading);
    if (!isFirst && first->second->written != reading.written) return false;
  }
  return true;
}

using PythonZips = ReadObjectsTest;

TEST_F(PythonZips, WhatAnyReaderWritesOutReachesTheEngineOrTheArchiveCounts) {
  const auto zips = ReadWhatPythonRead();
  const auto samples = ReadWhatReadersWrote();
  ASSERT_GE(samples.size(), 15u);
  for (const auto& [sample, readings] : samples) {
    SCOPED_TRACE(sample);
    const std::wstring name(sample.begin(), sample.end());
    CopyIntoFolder(TestBinaryPath(L"python_zips\\" + name), TestHost::Files());
    seen_.clear();
    const uint32_t failures = Scan(name, VQSM_ACTION_NONE).Totals().failures;

    // zipfile's view tells of damage that the readers of the sample do not see: in a member that
    // is itself a zip, which they write out as it stands.
    uint32_t notScanned = 0;  // The scan of a zip counts one failure for all of them.
    const auto zipfileRead = zips.find(sample);
    if (zipfileRead != zips.end()) {
      for (size_t i = 0; i < zipfileRead->second.size(); ++i) {
        const auto& [verdict, bytes] = zipfileRead->second[i];
        if (verdict != "whole") ++notScanned;
        if (verdict == "refused") continue;
        EXPECT_TRUE(seen_.contains(bytes))
            << "member " << i << ", " << verdict << ": " << bytes.substr(0, 40);
      }
      ASSERT_LE(notScanned, 1u) << "which member failed would not be told";
      EXPECT_EQ(failures, notScanned);
    }

    const bool whole = notScanned == 0 && AllReadWhole(readings);
    if (whole) {
      EXPECT_EQ(failures, 0u) << "every reader read it whole";
    }
    for (const auto& [reader, reading] : readings) {
      for (const std::string& bytes : reading.written) {
        EXPECT_TRUE(seen_.contains(bytes) || (!whole && failures != 0))
            << reader << " writes out " << bytes.substr(0, 40);
      }
    }
  }
}

}  // namespace
}  // namespace vqsm::test
