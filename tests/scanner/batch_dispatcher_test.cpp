#include "scanner/batch_dispatcher.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "host/settings/settings.h"
#include "support/import_patch.h"

namespace vqsm::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using Batch = std::set<int>;

Batch Range(int first, int last) {
  Batch files;
  for (int file = first; file <= last; ++file) files.insert(file);
  return files;
}

/// Files are told apart by their size. Each meets the others of its batch, as for a query.
class BatchDispatcher : public testing::Test {
 protected:
  BatchDispatcher() { GetSettings().ScanBatchDispatchPoolSize = 1; }

  CScanBatchDispatcher Make() {
    return {[this](const DirWalkEntry& file, BatchItemLatch* latch) { Scan(file, latch); },
            [this] { return batches_.size() >= stopAfter_; }};
  }

  static void Add(CScanBatchDispatcher& dispatcher, int first, int last) {
    for (int file = first; file <= last; ++file) dispatcher.Add({.size = uint64_t(file)});
  }

  std::vector<Batch> Run(int files) {
    CScanBatchDispatcher dispatcher = Make();
    Add(dispatcher, 1, files);
    dispatcher.Flush();
    return std::exchange(batches_, {});
  }

  void Scan(const DirWalkEntry& file, BatchItemLatch* latch) {
    {
      const std::lock_guard lock(mutex_);
      (latch ? arrived_ : alone_).insert(static_cast<int>(file.size));
    }
    if (!latch) return;
    latch->ReleaseChecked();
    if (latch->WaitGroup() != BatchTurn::Send) return;
    batches_.push_back(std::exchange(arrived_, {}));
    latch->Group().MarkAnswered();
  }

  std::mutex mutex_;
  Batch arrived_;
  Batch alone_;
  std::vector<Batch> batches_;
  size_t stopAfter_ = SIZE_MAX;
};

TEST_F(BatchDispatcher, ScansTheNewestFilesFirstInBatchesOfOneToSixtyFour) {
  EXPECT_THAT(Run(30), ElementsAre(Range(19, 30), Range(7, 18), Range(1, 6)));
  GetSettings().ScanBatchDispatchBatchSize = 0;
  EXPECT_THAT(Run(2), ElementsAre(Batch{2}, Batch{1}));
  GetSettings().ScanBatchDispatchBatchSize = 1000;
  EXPECT_THAT(Run(65), ElementsAre(Range(2, 65), Batch{1}));
  EXPECT_THAT(Run(0), IsEmpty());
}

TEST_F(BatchDispatcher, WaitsForAHundredBatches) {
  GetSettings().ScanBatchDispatchBatchSize = 2;
  CScanBatchDispatcher dispatcher = Make();
  Add(dispatcher, 1, 199);
  EXPECT_THAT(batches_, IsEmpty());
  Add(dispatcher, 200, 200);
  ASSERT_EQ(batches_.size(), 100U);
  EXPECT_EQ(batches_.front(), Range(199, 200));
}

TEST_F(BatchDispatcher, AStopDropsWhatStillWaits) {
  stopAfter_ = 1;
  EXPECT_THAT(Run(30), ElementsAre(Range(19, 30)));
}

BOOL WINAPI RefuseEveryOtherItem(LPTHREAD_START_ROUTINE function, void* item, ULONG flags) {
  static int calls = 0;
  return ++calls % 2 == 0 && RealFunction<decltype(QueueUserWorkItem)>(
                                 L"kernel32", "QueueUserWorkItem")(function, item, flags);
}

TEST_F(BatchDispatcher, ARefusedFileIsScannedAloneAndHoldsNoBatchUp) {
  const ImportPatch patch("QueueUserWorkItem", &RefuseEveryOtherItem);
  EXPECT_THAT(Run(5), ElementsAre(Batch{4, 2}));
  EXPECT_EQ(alone_, (Batch{5, 3, 1}));
}

}  // namespace
}  // namespace vqsm::test
