/*
 * Keeps track of the files that engines refer to by key or number: handles under scan, which are
 * only pointed at, and files opened by engines and temporary files, which are owned. A lookup can
 * hand out a borrowed handle, whose count is raised under the list's lock. Removal unlinks a
 * handle first and then waits for its count to reach zero, so the handle can be destroyed or
 * closed afterwards. The functions and guards at the end work on one global list.
 */
#include "engines/engine_handle_list.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "scanner/model/thread_scan_context.h"

namespace vqsm {

class EngineHandleList {
 public:
  using Handle = CPluginFileNameHandle;

  // The list does not own the handle, which has to be removed before it is destroyed.
  void Add(Handle& handle) {
    const std::lock_guard lock(lock_);
    scanned_.Append(&handle);
  }

  /// False when the handle was not listed.
  bool Remove(Handle& handle) {
    std::unique_lock lock(lock_);
    const bool wasListed = scanned_.Unlink(&handle) != nullptr;
    // The wait must run without the lock, since a borrower may need the lock before it can finish.
    lock.unlock();
    WaitForBorrowers(handle);
    return wasListed;
  }

  // The lock is released on return and no borrow is taken, so the pointer holds only while the
  // caller knows that the handle stays listed.
  Handle* FindByKey(const void* key) {
    const std::lock_guard lock(lock_);
    // A null key finds nothing, even if a listed handle has a null key itself.
    return scanned_.Find([&](const Handle& handle) { return key && handle.key_ == key; });
  }

  Handle* FindByHandleId(uint32_t id) {
    const std::lock_guard lock(lock_);
    return scanned_.Find(OpenAs{id});
  }

  BorrowedEngineHandle BorrowByKey(const void* key) {
    const std::lock_guard lock(lock_);
    // FindByKey takes the lock a second time, so it has to be re-entrant. The result is built
    // before the guard lets go, which leaves no gap between finding and borrowing.
    return BorrowedEngineHandle(UnlessForeign(FindByKey(key)));
  }

  BorrowedEngineHandle BorrowByHandleId(uint32_t id) {
    const std::lock_guard lock(lock_);
    Handle* scanned = UnlessForeign(scanned_.Find(OpenAs{id}));
    // A handle under scan takes precedence over an opened one with the same number. One that
    // belongs to a foreign scan thread counts as not found, and the search goes on among the
    // opened files.
    return BorrowedEngineHandle(scanned ? scanned : opened_.Find(OpenAs{id}));
  }

  void AddOpened(uint32_t id, const char* name) {
    auto handle = std::make_unique<Handle>();
    if (name) handle->SetNarrowName(name);
    handle->file_ = id;
    handle->engineOpened_ = true;
    const std::lock_guard lock(lock_);
    opened_.Append(std::move(handle));
  }

  bool Close(uint32_t id) {
    // Zero is refused at once, because the search among the scanned handles compares numbers
    // without asking IsOpen.
    if (id == 0) return false;
    // The handle is out of the list from here on and owned by this block, so no new borrower can
    // find it. It is destroyed when the block ends.
    if (const std::unique_ptr<Handle> opened = TakeOpened(id)) {
      WaitForBorrowers(*opened);
      return opened->CloseForEngine(id);
    }
    std::unique_lock lock(lock_);
    // A handle under scan is closed but stays listed, as it belongs to someone else. The borrow
    // keeps it alive once the lock is released.
    const BorrowedEngineHandle scanned(UnlessForeign(scanned_.Find(
        [&](const Handle& handle) { return handle.file_ == id || handle.keptFile_ == id; })));
    lock.unlock();
    return scanned && scanned->CloseForEngine(id);
  }

  bool Delete(uint32_t id) {
    std::unique_lock lock(lock_);
    // Only files opened by engines can be deleted this way. The borrow makes a concurrent Close
    // wait until the deletion is over.
    const BorrowedEngineHandle opened(opened_.Find(OpenAs{id}));
    lock.unlock();
    return opened && opened->DeleteObjectFile();
  }

  void AddTempFile(HandleHolder file) {
    const std::lock_guard lock(lock_);
    tempFiles_.push_back(std::move(file));
  }

  HandleHolder TakeTempFile(HANDLE file) {
    const std::lock_guard lock(lock_);
    const auto found = std::ranges::find(tempFiles_, file, &HandleHolder::Get);
    if (found == tempFiles_.end()) return {};
    // The holder is moved out, so the file is closed by the receiver, after the lock has been
    // released.
    HandleHolder taken = std::move(*found);
    tempFiles_.erase(found);
    return taken;
  }

  void CloseAllOpened() {
    const std::lock_guard lock(lock_);
    for (Handle& handle : opened_) handle.CloseFileAccess();
    opened_.Clear();
    tempFiles_.clear();
  }

 private:
  // IsOpen is part of the match because the system can give a closed file's number to another
  // file.
  struct OpenAs {
    uint32_t id;
    bool operator()(const Handle& handle) const { return handle.IsOpen() && handle.file_ == id; }
  };

  static Handle* UnlessForeign(Handle* scanned) {
    return scanned && IsForeignScanThread(scanned->threadId_) ? nullptr : scanned;
  }

  // Call this only after unlinking the handle and without the lock. A thread that itself still
  // borrows the handle would wait for ever.
  static void WaitForBorrowers(const Handle& handle) {
    while (handle.borrowers_ != 0) Sleep(1);
  }

  /// A deleted file's number may belong to another file by now. The deleted one is taken first,
  /// so that the other is never closed before its time.
  std::unique_ptr<Handle> TakeOpened(uint32_t id) {
    const std::lock_guard lock(lock_);
    Handle* found =
        opened_.Find([&](const Handle& handle) { return handle.deleted_ && handle.file_ == id; });
    if (!found) found = opened_.Find(OpenAs{id});
    return found ? opened_.Unlink(found) : nullptr;
  }

  CriticalSection lock_;
  // Pointers only; ListedEngineHandle and SwappedEngineHandle add and remove them.
  CSafeList<Handle> scanned_;
  OwningList<Handle> opened_;
  std::vector<HandleHolder> tempFiles_;
};

namespace {

EngineHandleList g_list;

}  // namespace

ListedEngineHandle::ListedEngineHandle(CPluginFileNameHandle& handle) : handle_(handle) {
  g_list.Add(handle_);
}

ListedEngineHandle::~ListedEngineHandle() { g_list.Remove(handle_); }

SwappedEngineHandle::SwappedEngineHandle(CPluginFileNameHandle& listed,
                                         CPluginFileNameHandle& standIn)
    : listed_(listed), standIn_(standIn), wasListed_(g_list.Remove(listed)) {
  g_list.Add(standIn_);
}

SwappedEngineHandle::~SwappedEngineHandle() {
  g_list.Remove(standIn_);
  if (wasListed_) g_list.Add(listed_);
}

CPluginFileNameHandle* FindEngineObjectHandle(const void* key) { return g_list.FindByKey(key); }

CPluginFileNameHandle* FindEngineObjectHandleByHandleId(uint32_t fileAccessHandle) {
  return g_list.FindByHandleId(fileAccessHandle);
}

// For a listed handle this must run under the list's lock; otherwise the handle could be unlinked
// and destroyed before the count goes up.
BorrowedEngineHandle::BorrowedEngineHandle(CPluginFileNameHandle* handle) : handle_(handle) {
  if (handle_) ++handle_->borrowers_;
}

BorrowedEngineHandle::~BorrowedEngineHandle() {
  if (handle_) --handle_->borrowers_;
}

BorrowedEngineHandle BorrowedEngineHandle::ByKey(const void* key) {
  return g_list.BorrowByKey(key);
}

BorrowedEngineHandle BorrowedEngineHandle::ByHandleId(uint32_t fileAccessHandle) {
  return g_list.BorrowByHandleId(fileAccessHandle);
}

void AddEngineOpenedFile(uint32_t fileAccessHandle, const char* name) {
  g_list.AddOpened(fileAccessHandle, name);
}

bool CloseFileForEngine(uint32_t fileAccessHandle) { return g_list.Close(fileAccessHandle); }

bool DeleteEngineOpenedFile(uint32_t fileAccessHandle) { return g_list.Delete(fileAccessHandle); }

void AddEngineTempFile(HandleHolder file) { g_list.AddTempFile(std::move(file)); }

// The temporary holder is tested first and then destroyed, which closes the file. An unlisted
// handle gives false and is left alone.
bool CloseEngineTempFile(HANDLE file) { return static_cast<bool>(g_list.TakeTempFile(file)); }

void CloseEngineOpenedFiles() { g_list.CloseAllOpened(); }

}  // namespace vqsm
