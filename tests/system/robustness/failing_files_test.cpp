// Each file operation of a scan that cleans, deletes or renames fails in its turn. Afterwards the
// disk must be as the reports say.
#include <algorithm>
#include <set>
#include <tuple>

#include "support/archives.h"
#include "support/death.h"
#include "support/files_in_use.h"
#include "system/robustness/failing_calls.h"
#include "system/robustness/stress_host.h"

namespace vqsm::test {
namespace {

constexpr wchar_t kBox[] = L"box.zip";
constexpr wchar_t kHeld[] = L"held.exe";
/// Only the reading of the largest file takes more; there, some are picked.
constexpr uint32_t kMostCallsToFail = 100;
constexpr DWORD kErrors[] = {ERROR_IO_DEVICE, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED};

/// Small folders, as the work grows with the square of a scan's calls.
std::vector<FolderContent> Folders() {
  const std::string filler(20'000, 'x');
  std::vector<FolderContent> folders = {
      // The first neutral name belongs to an innocent file, or to a twin.
      {{L"a.0xe", kHealthy}, {L"a.exe", kInfected}},
      {{L"twin.0xe", kInfected}, {L"twin.exe", kInfected}},
      {{L"large.exe", filler + kInfected}, {L"large.txt", filler}},
      {{kHeld, kInfected}},
      {{kBox, Pack(ArchiveKind::Zip, {{"clean.txt", kHealthy}, {"in.exe", filler + kInfected}})}},
  };
  // Too large to be read in one piece.
  if (StressLevel() != 0) folders.push_back({{L"huge.exe", std::string(1 << 20, 'x') + kInfected}});
  return folders;
}

void ReplaceFiles(const FolderContent& files) {
  for (const auto& [name, content] : ReadFiles()) DeleteFileW(TestHost::Files(name).c_str());
  WriteFiles(files);
}

std::map<std::wstring, size_t> Sizes(const FolderContent& files) {
  std::map<std::wstring, size_t> sizes;
  for (const auto& [name, content] : files) sizes[name] = content.size();
  return sizes;
}

std::string Cleaned(const std::string& content) { return content.substr(0, content.rfind(kVirus)); }

/// The result code of the file's detection, or of its member's; 0 without one.
uint32_t ResultFor(const TaskLog& log, const std::wstring& name) {
  const std::string path = ToUtf8(TestHost::Files(name));
  for (const DetectionReport& report : log.detections) {
    if (_strnicmp(report.objectName, path.data(), path.size()) == 0) {
      return report.details.resultCode;
    }
  }
  return 0;
}

/// Whether the count of failures rose with the event of this path; none without such an event.
std::optional<bool> CountedAsFailure(const TaskLog& log, const std::wstring& path) {
  uint32_t before = 0;
  for (const EngHostScanEvent& event : log.events) {
    if (event.objectName == EventName(path)) return event.failures > before;
    before = event.failures;
  }
  return std::nullopt;
}

/// The folder as the reports describe it. Only the digit of a new name is taken from `actual`.
FolderContent AsReported(FolderContent files, const TaskLog& log, const FolderContent& actual) {
  for (const auto& [name, content] : FolderContent(files)) {
    const uint32_t result = ResultFor(log, name);
    if (result == VQSM_RESULT_DISINFECTED) files[name] = Cleaned(content);
    if (result == VQSM_RESULT_DELETED || result == VQSM_RESULT_RENAMED) files.erase(name);
    if (result != VQSM_RESULT_RENAMED) continue;
    std::wstring neutral = name;
    wchar_t& digit = neutral[name.find(L'.') + 1];
    for (digit = L'9'; digit > L'0' && !actual.contains(neutral);) --digit;
    files[neutral] = content;
  }
  return files;
}

class FailingFiles : public testing::TestWithParam<std::tuple<uint32_t, bool>> {
 protected:
  FailingFiles() {
    host_.onRead = [this](const std::string& content) { read_.insert(content); };
    // Members go to temporary files, which can fail too.
    host_.StartOn(Road::Inline, {{"MaxHeapMemory", 0}});
  }

  TaskLog Scan() const {
    return host_.Scan({TestHost::Files(), action_, archives_, VQSM_SCAN_COPY_BEFORE_CLEAN});
  }

  /// Gives the number of file operations.
  uint32_t ScanAndCheck(const FolderContent& files, const FaultPlan& plan) {
    ReplaceFiles(files);
    ++scans_;
    read_.clear();
    host_.ForgetCalls();
    OwnedHandle held = files.contains(kHeld) ? HoldInUse(TestHost::Files(kHeld)) : nullptr;
    const FailingCalls calls(host_.Module(), plan);
    const TaskLog log = Scan();
    held.reset();
    calls.Restart();

    SCOPED_TRACE(testing::Message() << ToUtf8(files.begin()->first) << ", error " << plan.error
                                    << " from call " << plan.firstCall << ": " << calls.Failed()
                                    << log.order << testing::PrintToString(Findings(log)));
    EXPECT_TRUE(EndedOnce(log));
    FolderContent actual = ReadFiles();
    // A copy before a cleaning is deleted through a handle of its own, once it is found again.
    constexpr const char* kDeletingCopy[] = {"CreateFileW", "GetFileInformationByHandle",
                                             "SetFileInformationByHandle", "DeleteFileW"};
    const bool copyMayStay = std::ranges::any_of(kDeletingCopy, [&](const char* call) {
      return calls.Failed().find(call) != std::string::npos;
    });
    if (copyMayStay) {
      std::erase_if(actual, [](const auto& file) { return file.first.ends_with(L".$DIS"); });
    }
    EXPECT_TRUE(actual == AsReported(files, log, actual)) << testing::PrintToString(Sizes(actual));
    for (const auto& [name, content] : files) CheckVerdict(log, name, content, calls);
    return calls.Count();
  }

  void CheckVerdict(const TaskLog& log, const std::wstring& name, const std::string& content,
                    const FailingCalls& calls) const {
    SCOPED_TRACE(ToUtf8(name));
    const bool infected = content.ends_with(kVirus) || (name == kBox && archives_);
    const bool detected = ResultFor(log, name) != 0;
    const std::optional<bool> failure = CountedAsFailure(log, TestHost::Files(name));
    if (calls.Failed().empty()) {
      EXPECT_EQ(std::pair(detected, failure), std::pair(infected, std::optional(false)));
    } else if (!failure) {
      // A folder that cannot be listed is skipped; one that cannot be looked at fails as a file.
      EXPECT_TRUE(calls.ListingFailed() || CountedAsFailure(log, TestHost::Files()) == true);
    } else {
      EXPECT_TRUE(*failure || (infected ? detected : read_.contains(content))) << "passed unread";
    }
    EXPECT_TRUE(infected || !detected);
  }

  const uint32_t action_ = std::get<0>(GetParam());
  const bool archives_ = std::get<1>(GetParam());
  std::set<std::string> read_;
  uint32_t scans_ = 0;
  StressHost host_;
};

TEST_P(FailingFiles, NothingIsLostOrPassedInSilence) {
  Dice dice;
  for (const FolderContent& files : Folders()) {
    const uint32_t calls = ScanAndCheck(files, {});
    const size_t handles = CountHandles();
    const uint32_t stride = calls / kMostCallsToFail + 1;
    for (uint32_t call = 1 + dice.Below(stride); call <= calls && !HasFailure(); call += stride) {
      const uint32_t chosen = dice.Below(std::size(kErrors) * 2);
      for (uint32_t kind = 0; kind < std::size(kErrors) * 2; ++kind) {
        if (StressLevel() == 0 && kind != chosen) continue;
        ScanAndCheck(files, {call, kind % 2 == 0, kErrors[kind / 2]});
      }
    }
    // Run in one process with the other tests, the handles that they left may close meanwhile.
    EXPECT_LE(CountHandles(), handles);
  }
  std::cout << scans_ << " scans\n";
}

/// Makes the n-th closing of a file or of a listing fail, and notes where each one happens.
class FailingClose {
 public:
  FailingClose(HMODULE module, size_t failingCall)
      : create_(module, "CreateFileW", &Create),
        closeFile_(module, "CloseHandle", &CloseFile),
        closeListing_(module, "FindClose", &CloseListing) {
    failingCall_ = failingCall;
    inEngine.clear();
  }

  static inline std::vector<bool> inEngine;

 private:
  static bool Fails() {
    inEngine.push_back(StressHost::IsInEngine());
    return inEngine.size() == failingCall_;
  }
  static HANDLE WINAPI Create(const wchar_t* path, DWORD access, DWORD share,
                              SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                              HANDLE model) {
    HANDLE file = CreateFileW(path, access, share, security, disposition, flags, model);
    if (file != INVALID_HANDLE_VALUE) files_.insert(file);
    return file;
  }
  static BOOL WINAPI CloseFile(HANDLE handle) {
    return !(files_.erase(handle) && Fails()) && CloseHandle(handle);
  }
  static BOOL WINAPI CloseListing(HANDLE search) { return !Fails() && FindClose(search); }

  static inline size_t failingCall_;
  static inline std::set<HANDLE> files_;
  ImportPatch<decltype(Create)> create_;
  ImportPatch<decltype(CloseFile)> closeFile_;
  ImportPatch<decltype(CloseListing)> closeListing_;
};

TEST_P(FailingFiles, AFailedCloseEndsTheProcess) {
  constexpr uint32_t kFaultUnderGuard = 2;
  const FolderContent files = Folders().front();
  const auto scan = [&](size_t failingCall) {
    ReplaceFiles(files);
    const FailingClose patch(host_.Module(), failingCall);
    Scan();
  };
  scan(0);
  const std::vector<bool> inEngine = FailingClose::inEngine;
  ASSERT_FALSE(inEngine.empty());

  // The short form takes one at random, and the first that is made for the engine.
  const size_t chosen[] = {Dice().Below(inEngine.size()),
                           size_t(std::ranges::find(inEngine, true) - inEngine.begin())};
  for (size_t i = 0; i < inEngine.size(); ++i) {
    if (StressLevel() == 0 && std::ranges::count(chosen, i) == 0) continue;
    SCOPED_TRACE(i);
    EXPECT_EXIT_CODE(scan(i + 1), inEngine[i] ? kFaultUnderGuard : kCriticalErrorExitCode);
    EXPECT_EQ(ReadFiles()[L"a.0xe"], kHealthy);
  }
}

std::string NameOf(const testing::TestParamInfo<FailingFiles::ParamType>& test) {
  const auto [action, archives] = test.param;
  const char* verb = action == VQSM_ACTION_CLEAN    ? "Clean"
                     : action == VQSM_ACTION_DELETE ? "Delete"
                                                    : "Rename";
  return verb + std::string(archives ? "Archives" : "Plain");
}

INSTANTIATE_TEST_SUITE_P(, FailingFiles,
                         testing::Combine(testing::Values(VQSM_ACTION_CLEAN, VQSM_ACTION_DELETE,
                                                          VQSM_ACTION_RENAME),
                                          testing::Bool()),
                         NameOf);

}  // namespace
}  // namespace vqsm::test
