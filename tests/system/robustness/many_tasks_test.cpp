// Eight host threads scan at once while tasks are cancelled, settings change, and files appear,
// vanish and are locked. A hang ends in the test's time limit.
#include <array>
#include <atomic>
#include <map>
#include <thread>

#include "support/archives.h"
#include "support/owned_handle.h"
#include "system/robustness/stress_host.h"

namespace vqsm::test {
namespace {

constexpr uint32_t kThreads = 8;
constexpr int kFilesOfEachKind = 6;

/// None of these changes what a scan finds.
constexpr NamedSetting kChanges[] = {{"DisableConcurrentScan", 0},
                                     {"DisableConcurrentScan", 0},
                                     {"DisableConcurrentScan", 1},
                                     {"ScanBatchDispatchPoolSize", 0},
                                     {"ScanBatchDispatchPoolSize", 2},
                                     {"ScanBatchDispatchBatchSize", 1},
                                     {"ScanBatchDispatchBatchSize", 5},
                                     {"ScanBatchDispatchBatchSize", 64},
                                     {"ConcurrentODSFiles", 1},
                                     {"ConcurrentODSFiles", 16},
                                     {"KnownCleanFileEnabled", 0},
                                     {"KnownCleanFileEnabled", 1},
                                     {"HashingFrameSize", 7},
                                     {"HashingFrameSize", 0x80000},
                                     {"MaxHeapMemory", 0},
                                     {"MaxHeapMemory", 0x100000},
                                     {"EnableUtf8Alerts", 0},
                                     {"EnableUtf8Alerts", 1},
                                     {"ProgressSendInterval", 0},
                                     {"ProgressSendInterval", 1000}};

/// A file of the tree that every thread scans.
std::wstring Shared(const std::wstring& kind, int number) {
  return TestHost::Files(L"shared\\" + std::to_wstring(number % 2) + L"\\" + kind +
                         std::to_wstring(number) + L".exe");
}

/// How often each object was reported, and how often detected, by its name in upper case.
class Tally {
 public:
  explicit Tally(const TaskLog& log) {
    for (const std::string& name : log.EventNames()) ++events_[name];
    for (const DetectionReport& report : log.detections) {
      std::string name = report.objectName;
      CharUpperA(name.data());
      ++detections_[name];
    }
  }

  int Events(const std::wstring& path) { return events_[EventName(path)]; }
  int Detections(const std::wstring& path) { return detections_[EventName(path)]; }

  /// A cancelled task may leave an object out, but never repeats or invents anything.
  void Expect(const std::wstring& path, int events, int detections, bool mayBeCancelled) {
    SCOPED_TRACE(ToUtf8(path));
    EXPECT_EQ(Events(path), mayBeCancelled ? std::min(Events(path), events) : events);
    EXPECT_EQ(Detections(path),
              mayBeCancelled ? std::min(Detections(path), detections) : detections);
  }

 private:
  std::map<std::string, int> events_;
  std::map<std::string, int> detections_;
};

class ManyTasks : public testing::TestWithParam<Road> {
 protected:
  ManyTasks() {
    for (int i = 0; i < kFilesOfEachKind; ++i) {
      const std::string own = std::to_string(i);
      WriteTestFile(Shared(L"clean", i), own + kHealthy);
      WriteTestFile(Shared(L"infected", i), own + kInfected);
      WriteTestFile(Shared(L"locked", i), own + own + kInfected);
    }
    WriteTestFile(Shared(L"box", 0), Pack(ArchiveKind::Zip, {{"a", kHealthy}, {"b", kInfected}}));
    host_.StartOn(GetParam());
  }

  void Meddle(const std::stop_token& stop) {
    Dice dice(kThreads);
    std::array<OwnedHandle, 2> locks;
    while (!stop.stop_requested()) {
      const auto& [name, value] = dice.Pick(kChanges);
      host_.Set(name, value);
      // Any of these may find the file in a scan's hands, and fail.
      DeleteFileW(Shared(L"passing", dice.Below(kFilesOfEachKind)).c_str());
      CopyFileW(Shared(dice.OneIn(2) ? L"clean" : L"infected", 0).c_str(),
                Shared(L"passing", dice.Below(kFilesOfEachKind)).c_str(), FALSE);
      HANDLE lock = CreateFileW(Shared(L"locked", dice.Below(kFilesOfEachKind)).c_str(),
                                GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      locks[dice.Below(locks.size())].reset(lock == INVALID_HANDLE_VALUE ? nullptr : lock);
      host_.ForgetCalls();
      Sleep(dice.Below(10));
    }
  }

  void RunTasks(uint32_t thread) {
    Dice dice(thread);
    for (uint32_t round = 0; round < Rounds(8, 100) && !HasFailure(); ++round) {
      const bool victim = dice.OneIn(3);
      Dice cancels(dice.Below(UINT32_MAX));
      // Any task's callback may cancel a victim: its own task, another, or one that has ended.
      const TaskObserver observer = [&](const TaskLog& log) {
        if (victim) victims_[thread] = log.taskId;
        if (cancels.OneIn(4)) host_.Cancel(cancels.Pick(victims_));
      };
      const uint32_t kind = dice.Below(4);
      if (kind == 0) {
        ScanSystem(victim, observer);
      } else if (kind == 1) {
        ActOnOwnFiles(L"own" + std::to_wstring(thread) + L"-" + std::to_wstring(round), dice,
                      victim, observer);
      } else {
        ScanSharedTree(dice, victim, observer);
      }
    }
  }

  void ScanSystem(bool victim, const TaskObserver& observer) {
    const TaskLog log = host_.ScanSystem(observer);
    EXPECT_TRUE(EndedOnce(log));
    EXPECT_TRUE(victim || log.items.size() == StressHost::kSystemItems) << log.order;
  }

  void ScanSharedTree(Dice& dice, bool victim, const TaskObserver& observer) {
    const OnDemandScan scan{.target = TestHost::Files(L"shared"),
                            .archives = dice.OneIn(2),
                            .flags = dice.OneIn(2) ? VQSM_SCAN_PROGRESS_BY_SIZE : 0};
    const TaskLog log = host_.Scan(scan, observer);
    EXPECT_TRUE(EndedOnce(log));
    EXPECT_EQ(log.Totals().reportedObjects, log.events.size());
    for (const EngHostScanEvent& event : log.events) EXPECT_EQ(event.taskId, log.taskId);

    Tally tally(log);
    uint32_t missed = 0;
    for (int i = 0; i < kFilesOfEachKind; ++i) {
      tally.Expect(Shared(L"clean", i), 1, 0, victim);
      tally.Expect(Shared(L"infected", i), 1, 1, victim);
      const bool detected = tally.Detections(Shared(L"locked", i)) != 0;
      tally.Expect(Shared(L"locked", i), 1, detected, victim);
      missed += !detected;
    }
    tally.Expect(Shared(L"box", 0), 1, 0, victim);
    tally.Expect(Shared(L"box", 0) + L"\\b", 0, scan.archives, victim);
    EXPECT_TRUE(victim || log.Totals().failures >= missed) << missed << " locked files missed";
  }

  void ActOnOwnFiles(const std::wstring& folder, Dice& dice, bool victim,
                     const TaskObserver& observer) {
    const auto path = [&](int i) { return TestHost::Files(folder + L"\\" + std::to_wstring(i)); };
    const auto healthy = [&](int i) { return ToUtf8(path(i)); };
    for (int i = 0; i < kFilesOfEachKind; ++i) {
      WriteTestFile(path(i), healthy(i) + (i % 2 ? kVirus : ""));
    }
    const uint32_t action = dice.OneIn(2) ? VQSM_ACTION_CLEAN : VQSM_ACTION_DELETE;
    const TaskLog log = host_.Scan({TestHost::Files(folder), action, dice.OneIn(2)}, observer);
    EXPECT_TRUE(EndedOnce(log));

    Tally tally(log);
    for (int i = 0; i < kFilesOfEachKind; ++i) {
      tally.Expect(path(i), 1, i % 2, victim);
      const bool treated = tally.Detections(path(i)) != 0;
      if (treated && action == VQSM_ACTION_DELETE) {
        EXPECT_FALSE(PathExists(path(i)));
      } else {
        EXPECT_EQ(ReadTestFile(path(i)), healthy(i) + (i % 2 && !treated ? kVirus : ""));
      }
    }
  }

  StressHost host_;
  std::array<std::atomic<uint32_t>, kThreads> victims_{};
};

TEST_P(ManyTasks, EachEndsOnceAndReportsEachFileOnce) {
  const std::jthread meddler([this](const std::stop_token& stop) { Meddle(stop); });
  std::vector<std::jthread> threads;
  for (uint32_t i = 0; i < kThreads; ++i) threads.emplace_back([this, i] { RunTasks(i); });
}

INSTANTIATE_TEST_SUITE_P(, ManyTasks, testing::Values(Road::Pool, Road::Batches),
                         testing::PrintToStringParamName());

}  // namespace
}  // namespace vqsm::test
