/*
 * Walks one folder target and has each wanted file scanned. The walker calls back into
 * `FolderWalk`: `Filter` picks the entries, and `OnFile` leads to `DispatchFile`, which scans on
 * the walking thread, adds to a batch or hands the file to a pool worker. Work on other threads
 * refers to the manager and the task without owning them, so `Run` waits for it before it returns.
 * The named streams of folders are gathered during the walk and scanned last, on the walking
 * thread.
 */
#include "scanner/folder_walk.h"

#include <memory>
#include <optional>
#include <vector>

#include "host/settings/settings.h"
#include "host/util/thread_pool.h"
#include "records/client/tiva_client.h"
#include "scanner/batch_dispatcher.h"
#include "scanner/scanner_manager.h"
#include "scanner/tasks/worker_task.h"

namespace vqsm {
namespace {

// The proxy stands in for the task during this one file and ends with the call. The bytes are
// counted on the task itself, whatever the scan's outcome.
void ScanThroughProxy(CScannerManager& manager, CPWH_OD_TaskWrap& task, const DirWalkEntry& file,
                      BatchItemLatch* latch) {
  CPWH_OD_SubThread_TaskWrap proxy(task, latch);
  manager.ScanOnePath(file.path, {}, proxy, file.size);
  task.Progress().bytesDone += file.size;
}

/// Holds one of the task's worker slots from the moment that `slots` is set.
struct OnDemandWorkItem : Pinned {
  OnDemandWorkItem(CScannerManager& owner, CPWH_OD_TaskWrap& parent, DirWalkEntry entry)
      : manager(owner), task(parent), file(std::move(entry)) {}
  ~OnDemandWorkItem() {
    // `slots` is still null when no slot was obtained, and then there is none to give back.
    if (slots) slots->Release();
  }

  CScannerManager& manager;
  CPWH_OD_TaskWrap& task;
  DirWalkEntry file;
  std::shared_ptr<WorkerSlots> slots;
};

void OnDemandPoolWorker(OnDemandWorkItem& item) {
  ScanThroughProxy(item.manager, item.task, item.file, nullptr);
}

class FolderWalk final : public DirWalkCallbacks {
 public:
  FolderWalk(CScannerManager& manager, CPWH_OD_TaskWrap& task) : manager_(manager), task_(task) {}

  void Run(const std::wstring& folder, bool onCdRom, CDirectoryWalker::EnteredFolders& entered) {
    const EngineHostSettings& settings = GetSettings();
    // Batches are a form of parallel scan: with slots and no CD-ROM, but a
    // `ScanBatchDispatchPoolSize` of 0, files go to pool workers one by one.
    parallel_ = settings.DisableConcurrentScan == 0 && task_.GetWorkerSlots() && !onCdRom;
    if (parallel_ && settings.ScanBatchDispatchPoolSize > 0 && GetTivaClient().HasBatchQuery()) {
      StartBatches();
    }
    const bool walked = CDirectoryWalker(*this, folder, &entered).Walk();
    // The flush comes before the wait, so that files still held in an unfilled batch are scanned
    // too.
    if (batches_) batches_->Flush();
    task_.WaitForPendingWork();
    if (!walked) return;

    // Adds the target's own streams to those that `Filter` gathered from the folders it let
    // through.
    CollectStreams(folder);
    for (const DirWalkEntry& stream : folderStreams_) {
      if (!IsCancelled()) ScanInline(stream);
    }
  }

  void OnFile(const DirWalkEntry& file) override { DispatchFile(file); }

  bool Filter(const DirWalkEntry& entry) override {
    if (!IsWantedByTask(task_, entry)) return false;
    if (entry.isFolder) CollectStreams(entry.path);
    return true;
  }

  /// A target that cannot be listed at all must not pass for an empty folder: its scan as an
  /// object fails, and the host hears of that. An empty volume's root lists no name at all.
  void OnError(const DirWalkEntry& folder, uint32_t foldersOpened, DWORD error) override {
    constexpr uint32_t kRoot = 1;
    // A count of 1 means that the target itself failed; an error in a folder opened later, say the
    // fifth, starts no scan here.
    if (foldersOpened == kRoot && error != ERROR_FILE_NOT_FOUND && !IsCancelled()) {
      ScanInline(folder);
    }
  }

  bool IsCancelled() override { return task_.IsCancelled(); }

  /// Scanning it by its name would scan another file: the host hears that it was not scanned.
  void OnUnreachable(const DirWalkEntry& entry) override {
    manager_.ReportUnscannedPath(entry.path, task_);
  }

 private:
  void StartBatches() {
    const auto scan = [this](const DirWalkEntry& file, BatchItemLatch* latch) {
      ScanThroughProxy(manager_, task_, file, latch);
    };
    const auto shouldStop = [this] {
      // The manager may have no stop event. The time-out of 0 only polls it, so the check never
      // blocks.
      HANDLE stopEvent = manager_.GetStopEvent();
      return IsCancelled() || (stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0);
    };
    batches_.emplace(scan, shouldStop);
  }

  void DispatchFile(const DirWalkEntry& file) {
    task_.WaitWhilePaused();
    if (!parallel_) return ScanInline(file);
    if (batches_) return batches_->Add(file);
    // The item exists before a slot is taken, so a failed allocation cannot leave a slot occupied.
    auto item = std::make_unique<OnDemandWorkItem>(manager_, task_, file);
    // A full set of slots holds the walk up here; if the wait ends without a slot, the file is
    // dropped.
    if (!task_.GetWorkerSlots()->Acquire(manager_.GetStopEvent())) return;
    item->slots = task_.GetWorkerSlots();
    if (!GetThreadPool().SubmitOwned<OnDemandPoolWorker>(std::move(item))) {
      // The item has been moved from, so this fallback on the walking thread uses `file`.
      ScanThroughProxy(manager_, task_, file, nullptr);
    }
  }

  void ScanInline(const DirWalkEntry& file) {
    manager_.ScanOnePath(file.path, {}, task_, file.size);
    task_.Progress().bytesDone += file.size;
  }

  /// A folder's own named streams, which no file's scan would reach.
  void CollectStreams(const std::wstring& folder) {
    if (task_.WantsScanEventRecord() && task_.ScansAllFiles()) {
      manager_.ListAlternateStreams(folder, folderStreams_);
    }
  }

  CScannerManager& manager_;
  CPWH_OD_TaskWrap& task_;
  bool parallel_ = false;
  std::vector<DirWalkEntry> folderStreams_;
  // Declared last and so destroyed first, while the members that its callbacks use still exist.
  std::optional<CScanBatchDispatcher> batches_;
};

}  // namespace

bool IsWantedByTask(const CPWH_OD_TaskWrap& task, const DirWalkEntry& entry) {
  return entry.isFolder ? !task.IsExcluded(entry.path) : task.ShouldScanPath(entry.path);
}

void WalkScanTargets(CScannerManager& manager, CPWH_OD_TaskWrap& task, const std::wstring& folder,
                     bool onCdRom, CDirectoryWalker::EnteredFolders& entered) {
  if (!folder.empty()) FolderWalk(manager, task).Run(folder, onCdRom, entered);
}

}  // namespace vqsm
