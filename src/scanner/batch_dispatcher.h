/// Collects the files of one folder walk and scans them in batches on a pool of its own, so that a
/// batch's reputation can be asked for in one query. Only the walking thread calls it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "host/util/handles.h"
#include "host/util/thread_pool.h"
#include "objectio/directory_walker.h"
#include "scanner/model/batch_latch.h"

namespace vqsm {

class CScanBatchDispatcher : Pinned {
 public:
  /// Scans one file. The latch is null for a file that the walking thread has to scan itself.
  using ScanFile = std::function<void(const DirWalkEntry& file, BatchItemLatch* latch)>;
  /// Once it has answered true, the files that still wait are dropped.
  using ShouldStop = std::function<bool()>;

  CScanBatchDispatcher(ScanFile scanFile, ShouldStop shouldStop);
  ~CScanBatchDispatcher() { pool_.WaitUntilIdle(); }

  /// Nothing is scanned until a hundred batches wait.
  void Add(const DirWalkEntry& file);
  /// Returns when every file has been scanned.
  void Flush();

 private:
  bool IsStopped();
  /// Returns when no file of the batch holds the batch's query up any more.
  void SubmitBatch(std::span<const DirWalkEntry> files);
  bool ProvideEvents(size_t count);

  const ScanFile scanFile_;
  const ShouldStop shouldStop_;
  const size_t batchSize_;
  bool stopped_ = false;
  std::vector<DirWalkEntry> queue_;
  std::vector<CheckedHandle> events_;  ///< One for each file of a batch; all batches share them.
  ThreadPoolEx pool_;
};

}  // namespace vqsm
