/*
 * Turns timed scans of generated samples into table rows, setting a measured ratio beside the
 * limit it has to keep. A case gets its samples from the store, scaled down by `divisor`, lets
 * `MedianPair` time the library against `RunFloor` or against the library itself, and formats the
 * chosen pair as the row's basis. Both sides throw when files or bytes are left out, so a row
 * stands only for complete runs. The memory and handle rows work differently: they compare two
 * readings taken early and late in the same process.
 */
#include "cases.h"

#include <cmath>

#include "floor.h"
#include "measure.h"
#include "resources.h"

namespace bench {
namespace {

constexpr uint32_t kSmallTree = 10'000;
constexpr uint32_t kLargeTree = 100'000;
// Has to stay below `kLargeTree / divisor`, or the early reading in `ResourcesCase` is not taken
// before the late one. The quick form scans 10,000 files, which leaves room.
constexpr uint32_t kFirstFiles = 1000;
constexpr uint32_t kTasks = 1000;
// May not exceed `kTasks / divisor`, or `first` would keep the reading from the tree scan. The
// quick form runs 100 tasks.
constexpr uint32_t kFirstTasks = 10;
constexpr uint32_t kLargeFileMebibytes = 1024;
// Only the floor is given this number. The library chooses its own under `Threads::Default`, so
// the ratio is fair only while the two agree. The row name in `ComputeCase` repeats the number as
// text.
constexpr unsigned kDefaultWorkers = 6;
/// What the library's read cache asks of the system at a time, for a large file.
constexpr uint32_t kCacheBlockSize = 4608;

constexpr double kKibi = 1024;
constexpr double kMillisecond = 1e-3;
constexpr double kMicrosecond = 1e-6;
/// "Level": the system's pool starts and ends threads as it likes, and each holds a little.
constexpr double kLevel = 1.05;

std::string Files(uint32_t count) { return std::to_string(count) + " files"; }

std::string PerFile(const Pair& pair, uint32_t files) {
  // 25 seconds for 10,000 files print as 2500 us a file.
  return Against(pair.subject / files / kMicrosecond, pair.floor / files / kMicrosecond,
                 "us a file");
}

/// The first scan is not timed: it fills the system's caches and starts the pool.
Pair AgainstFloor(const Setup& setup, const Sample& sample, const Work& work, Threads threads) {
  const auto scan = [&] { setup.library.Scan(sample, work, threads); };
  scan();
  return MedianPair(setup.pairs, scan, [&] {
    RunFloor(sample, work, setup.library.Compute(), threads == Threads::One ? 1 : kDefaultWorkers);
  });
}

void AddLevelRows(Rows& rows, const std::string& when, Resources first, Resources last) {
  // The cast comes before the division, since whole numbers would hide growth: 1,040,000 bytes
  // over 1,000,000 would give 1 and not 1.04. `first` must hold a real reading, as its figures are
  // divisors.
  rows.push_back({.name = "heap " + when,
                  .measured = static_cast<double>(last.heapBytes) / first.heapBytes,
                  .mustReach = kLevel,
                  .basis = Against(last.heapBytes / kKibi, first.heapBytes / kKibi, "KiB")});
  rows.push_back({.name = "handles " + when,
                  .measured = static_cast<double>(last.handles) / first.handles,
                  .mustReach = kLevel,
                  .basis = Against(last.handles, first.handles, "handles")});
}

}  // namespace

// The rounding is for reading only. Ratios are taken from the unrounded seconds, so dividing the
// two printed numbers may give a slightly different figure.
std::string Against(double subject, double floor, const std::string& unit) {
  return std::to_string(std::lround(subject)) + " against " + std::to_string(std::lround(floor)) +
         ' ' + unit;
}

// By the fastest of many short trials, which is the one that nothing interrupted.
uint32_t RoundsInMillisecond(const Library& library) {
  constexpr uint32_t kTrialRounds = 1'000'000;
  constexpr int kTrials = 100;
  const auto compute = library.Compute();
  double seconds = INFINITY;
  for (int trial = 0; trial < kTrials; ++trial) {
    seconds = std::min(seconds, SecondsOf([&] { compute(kTrialRounds); }));
  }
  // If the fastest trial took 0.0005 s, this gives 1,000,000 * 0.001 / 0.0005 = 2,000,000 rounds.
  return std::lround(kTrialRounds * kMillisecond / seconds);
}

Rows IdleCase(const Setup& setup) {
  const Sample tree = TreeSample(setup.store, kSmallTree / setup.divisor);
  const Pair pair = AgainstFloor(setup, tree, {}, Threads::One);
  return {{.name = "idle engine, one thread, " + Files(tree.files),
           .measured = pair.Ratio(),
           .mustReach = 2.5,
           .aim = 1.3,
           .basis = PerFile(pair, tree.files)}};
}

Rows ComputeCase(const Setup& setup) {
  const Sample tree = TreeSample(setup.store, kSmallTree / setup.divisor);
  const Work work{.computeRounds = RoundsInMillisecond(setup.library)};
  const Pair pair = AgainstFloor(setup, tree, work, Threads::Default);
  return {{.name = "engine computing 1 ms a file, 6 workers",
           .measured = pair.Ratio(),
           .mustReach = 1.5,
           .aim = 1.1,
           .basis = PerFile(pair, tree.files)}};
}

Rows ScalingCase(const Setup& setup) {
  const Sample small = TreeSample(setup.store, kSmallTree / setup.divisor);
  const Sample large = TreeSample(setup.store, kLargeTree / setup.divisor);
  // The large tree is the subject and the small one sits in the floor's place, so the library is
  // measured against itself.
  Pair pair = MedianPair(
      setup.pairs, [&] { setup.library.Scan(large, {}, Threads::One); },
      [&] { setup.library.Scan(small, {}, Threads::One); });
  // Stretches the small tree's time to the large one's file count: 2 s for 10,000 files become 20
  // s for 100,000. The ratio then compares times per file, and `PerFile` can divide both sides by
  // the same count. Every pair would be scaled alike, so the median chosen before this still
  // holds.
  pair.floor *= static_cast<double>(large.files) / small.files;
  return {{.name = "time a file at " + Files(large.files) + " / at " + std::to_string(small.files),
           .measured = pair.Ratio(),
           .mustReach = 1.2,
           .aim = 1.0,
           .basis = PerFile(pair, large.files)}};
}

Rows ResourcesCase(const Setup& setup) {
  Rows rows;
  Resources first;
  Resources last;

  // Taken inside the task, which would else hide what it gathers and frees at its end.
  const Sample tree = TreeSample(setup.store, kLargeTree / setup.divisor);
  // The callback runs during the scan, after each reported file. With one thread, the count passes
  // through both values being tested.
  setup.library.Scan(tree, {}, Threads::One, [&](uint32_t files) {
    if (files == kFirstFiles) first = ResourcesInUse();
    if (files == tree.files) last = ResourcesInUse();
  });
  const std::string since = " / after ";
  AddLevelRows(rows, "after " + Files(tree.files) + since + std::to_string(kFirstFiles), first,
               last);

  const Sample folder = TreeSample(setup.store, kFilesInFolder);
  const uint32_t tasks = kTasks / setup.divisor;
  // Counts from 1, so `first` is replaced after exactly ten finished tasks. Here both readings are
  // taken between tasks, and show what tasks leave behind.
  for (uint32_t task = 1; task <= tasks; ++task) {
    setup.library.Scan(folder, {}, Threads::Default);
    if (task == kFirstTasks) first = ResourcesInUse();
  }
  last = ResourcesInUse();
  AddLevelRows(rows,
               "after " + std::to_string(tasks) + " tasks" + since + std::to_string(kFirstTasks),
               first, last);
  return rows;
}

Rows LargeFileCase(const Setup& setup) {
  const uint32_t mebibytes = kLargeFileMebibytes / setup.divisor;
  const Sample file = LargeFileSample(setup.store, mebibytes);
  const auto scan = [&] { setup.library.Scan(file, {}, Threads::One); };
  // This run comes before the timed ones and apart from them, because the sampling slows it. It
  // also fills the system's caches for the pairs that follow.
  const size_t memory = PeakExtraMemory(scan);
  const Pair pair = MedianPair(setup.pairs, scan, [&] {
    RunFloor(file, {.readSize = kCacheBlockSize}, setup.library.Compute(), /*threads=*/1);
  });
  return {{.name = "one file of " + std::to_string(mebibytes) + " MiB read through",
           .measured = pair.Ratio(),
           .mustReach = 2,
           .aim = 1.2,
           .basis = Against(pair.subject / kMillisecond, pair.floor / kMillisecond, "ms")},
          {.name = "extra memory for that, in MiB",
           .measured = memory / kKibi / kKibi,
           .mustReach = 32}};
}

}  // namespace bench
