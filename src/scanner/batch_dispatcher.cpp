#include "scanner/batch_dispatcher.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "host/settings/settings.h"

namespace vqsm {
namespace {

constexpr size_t kQueuedBatches = 100;
constexpr uint64_t kSparePoolSlots = 4;
constexpr uint32_t kLineWaitForBatch = 187;
constexpr uint32_t kLineCloseEvent = 284;

struct BatchItem {
  BatchItem(const CScanBatchDispatcher::ScanFile& scan, DirWalkEntry entry,
            std::shared_ptr<BatchGroup> batch, HANDLE ownEvent)
      : scanFile(scan), file(std::move(entry)), group(std::move(batch)), latch(*group, ownEvent) {}
  /// Also a file that was never scanned must not hold its batch up.
  ~BatchItem() { latch.Release(); }

  const CScanBatchDispatcher::ScanFile& scanFile;
  DirWalkEntry file;
  std::shared_ptr<BatchGroup> group;
  BatchItemLatch latch;
};

void BatchScanWorker(BatchItem& item) { item.scanFile(item.file, &item.latch); }

/// One wait can watch no more files.
size_t ConfiguredBatchSize() {
  return std::clamp<size_t>(GetSettings().ScanBatchDispatchBatchSize, 1, MAXIMUM_WAIT_OBJECTS);
}

/// The files of a batch wait for one another, so the pool must hold at least one whole batch.
uint32_t PoolConcurrency(uint64_t batchSize) {
  const uint64_t batches = std::max<uint32_t>(GetSettings().ScanBatchDispatchPoolSize, 1);
  return std::min<uint64_t>(batchSize * batches + kSparePoolSlots,
                            std::numeric_limits<LONG>::max());
}

}  // namespace

CScanBatchDispatcher::CScanBatchDispatcher(ScanFile scanFile, ShouldStop shouldStop)
    : scanFile_(std::move(scanFile)),
      shouldStop_(std::move(shouldStop)),
      batchSize_(ConfiguredBatchSize()),
      pool_(PoolConcurrency(batchSize_)) {}

void CScanBatchDispatcher::Add(const DirWalkEntry& file) {
  if (IsStopped()) return;
  queue_.push_back(file);
  if (queue_.size() >= batchSize_ * kQueuedBatches) Flush();
}

void CScanBatchDispatcher::Flush() {
  while (!queue_.empty() && !IsStopped()) {
    const size_t count = std::min(batchSize_, queue_.size());
    const std::vector<DirWalkEntry> batch(queue_.rbegin(), queue_.rbegin() + std::ptrdiff_t(count));
    queue_.resize(queue_.size() - count);
    SubmitBatch(batch);
  }
  pool_.WaitUntilIdle();
}

bool CScanBatchDispatcher::IsStopped() {
  stopped_ = stopped_ || shouldStop_();
  return stopped_;
}

void CScanBatchDispatcher::SubmitBatch(std::span<const DirWalkEntry> files) {
  const auto group = std::make_shared<BatchGroup>(static_cast<int32_t>(files.size()));
  if (!group->IsUsable() || !ProvideEvents(files.size())) {
    for (const DirWalkEntry& file : files) scanFile_(file, nullptr);
    return;
  }
  std::vector<HANDLE> ownEvents;
  std::vector<const DirWalkEntry*> refused;
  for (const DirWalkEntry& file : files) {
    ownEvents.push_back(events_[ownEvents.size()].Get());
    auto item = std::make_unique<BatchItem>(scanFile_, file, group, ownEvents.back());
    if (!pool_.SubmitOwned<BatchScanWorker>(std::move(item))) refused.push_back(&file);
  }
  CheckWait(WaitForMultipleObjects(ownEvents.size(), ownEvents.data(), TRUE, INFINITE),
            kLineWaitForBatch);
  for (const DirWalkEntry* file : refused) scanFile_(*file, nullptr);
}

bool CScanBatchDispatcher::ProvideEvents(size_t count) {
  while (events_.size() < count) {
    CheckedHandle event(CreateAutoResetEvent(), {kLineCloseEvent});
    if (!event) return false;
    events_.push_back(std::move(event));
  }
  return true;
}

}  // namespace vqsm
