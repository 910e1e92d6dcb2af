/// The built library with one engine, for which an object that ends in "<virus>" is infected and
/// which cleans by cutting that off.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/host.h"

namespace vqsm::test {

inline const std::string kVirus = "<virus>";
inline const std::string kHealthy = "some text";
inline const std::string kInfected = kHealthy + kVirus;

/// Each file's content by its name.
using FolderContent = std::map<std::wstring, std::string>;

/// A task's totals: detections, disinfected, deleted, renamed, failures.
using Counts = std::vector<uint32_t>;

inline Counts CountsOf(const TaskLog& log) {
  const EngHostScanEvent totals = log.Totals();
  return {totals.countedObjects, totals.disinfectedObjects, totals.deletedObjects,
          totals.renamedObjects, totals.failures};
}

/// "name: result code" for each detection, without the folder of the scanned files.
inline std::vector<std::string> Findings(const TaskLog& log) {
  const std::string folder = ToUtf8(TestHost::Files()) + '\\';
  std::vector<std::string> findings;
  for (const DetectionReport& report : log.detections) {
    std::string name = report.objectName;
    if (name.starts_with(folder)) name.erase(0, folder.size());
    findings.push_back(name + ": " + std::to_string(report.details.resultCode));
  }
  return findings;
}

inline FolderContent ReadFiles() {
  FolderContent files;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(TestHost::Files(L"*").c_str(), &entry);
  do {
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files[entry.cFileName] = ReadTestFile(TestHost::Files(entry.cFileName));
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return files;
}

inline void WriteFiles(const FolderContent& files) {
  for (const auto& [name, content] : files) WriteTestFile(TestHost::Files(name), content);
}

class ActionsTest : public ::testing::Test {
 protected:
  ActionsTest() {
    engine_.OnScan([this](const ScanCall& call) {
      return (call.flags & VQSM_ENGINE_SCAN_CLEAN) ? clean_(call) : Look(call);
    });
  }

  bool Look(const ScanCall& call) const {
    const std::optional<std::string> content = engine_.ReadObject(call);
    if (content && content->ends_with(kVirus)) Say(call.contextId, /*cleaned=*/false);
    return content.has_value();
  }

  bool CutOffVirus(const ScanCall& call) const {
    const std::optional<std::string> content = engine_.ReadObject(call);
    if (!content) return false;
    Say(call.contextId,
        engine_.RewriteObject(call, content->substr(0, content->size() - kVirus.size())));
    return true;
  }

  void Say(uint32_t contextId, bool cleaned) const {
    engine_.CallHost(VQSM_CALLBACK_MESSAGE, cleaned, messageFlags_, "Found \x01Test.Virus\x01 here",
                     contextId);
  }

  /// Scans a file or, without a name, the whole folder.
  TaskLog Scan(std::wstring_view name, uint32_t action, uint32_t flags = 0,
               const TaskObserver& observer = {}) {
    if (!std::exchange(started_, true)) host_.Start();
    return host_.Scan(
        {.target = TestHost::Files(name), .action = action, .archives = archives_, .flags = flags},
        observer);
  }

  bool archives_ = false;
  uint32_t messageFlags_ = 0;
  /// What the engine does when it is asked to clean.
  std::function<bool(const ScanCall&)> clean_ = [this](const ScanCall& call) {
    return CutOffVirus(call);
  };
  bool started_ = false;
  TestHost host_;
  ScriptableEngine& engine_ = host_.AddEngine();
};

/// For what must hold with archive scanning off and on, which take different roads to the engines.
class EitherRoadTest : public ActionsTest, public ::testing::WithParamInterface<bool> {
 protected:
  EitherRoadTest() { archives_ = GetParam(); }
};

/// With archives on, keeps what the engine read of each object, members and archives alike.
class ReadObjectsTest : public ActionsTest {
 protected:
  ReadObjectsTest() {
    archives_ = true;
    engine_.OnScan([this](const ScanCall& call) {
      const std::optional<std::string> content = engine_.ReadObject(call);
      const std::lock_guard lock(mutex_);
      if (content) seen_.insert(*content);
      return content.has_value();
    });
  }

  std::mutex mutex_;
  std::set<std::string> seen_;  ///< What the engine read of each object.
};

#define INSTANTIATE_FOR_EITHER_ROAD(suite)             \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::Bool(), \
                           [](const auto& road) { return road.param ? "Archives" : "Plain"; })

}  // namespace vqsm::test
