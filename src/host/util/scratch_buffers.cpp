#include "host/util/scratch_buffers.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>

#include "host/settings/settings.h"
#include "host/util/critical_section.h"
#include "host/util/handles.h"
#include "host/util/program_heap.h"
#include "host/util/safe_list.h"
#include "host/util/temp_file.h"

namespace vqsm {
namespace {

/// One buffer: heap memory or the view of a temporary file. Without data it is free for reuse.
class CTempBlockEntry : public CSafeListItem {
 public:
  void* Data() const { return view_ ? view_.Get() : heap_.get(); }

  /// Gives the usable size, or 0. `folder` is asked only when a new file is needed.
  template <typename Folder>
  uint32_t Acquire(uint32_t size, const Folder& folder) {
    const uint32_t maxHeapSize = GetSettings().MaxHeapMemory;
    if (size > maxHeapSize) {
      const uint32_t viewSize = std::min<uint32_t>(size, GetSettings().MaxAllocSize);
      if ((file_ || CreateTempFile(folder())) && MapTempFile(viewSize)) return viewSize;
      size = maxHeapSize;
    }
    mapping_.Reset();
    file_.reset();
    if (size != 0) heap_.reset(ProgramHeap::Allocate(size));
    return heap_ ? size : 0;
  }

  /// Keeps the temporary file, emptied, for the next large request.
  void Release() {
    heap_.reset();
    view_.Reset();
    mapping_.Reset();
    if (file_) file_->Truncate();
  }

 private:
  bool CreateTempFile(const std::wstring& folder) {
    if (folder.empty()) return false;
    file_ = std::make_unique<CTempFile>();
    return file_->Create(folder);
  }

  bool MapTempFile(uint32_t size) {
    if (!file_->Resize(size)) return false;
    mapping_.Reset(CreateFileMappingA(file_->Handle(), nullptr, PAGE_READWRITE, 0, 0, nullptr));
    if (mapping_) view_.Reset(MapViewOfFile(mapping_.Get(), FILE_MAP_WRITE, 0, 0, 0));
    return static_cast<bool>(view_);
  }

  HeapBlock heap_;
  std::unique_ptr<CTempFile> file_;
  CheckedHandle mapping_;
  MappedView view_;
};

/// The blocks of one thread, which alone touches them.
class CScanRequestTempFileMgr : public CSafeListItem {
 public:
  explicit CScanRequestTempFileMgr(HANDLE userToken, CScanRequestTempFileMgr* outer)
      : userToken_(userToken), outer_(outer) {}

  DWORD ThreadId() const { return threadId_; }

  bool GetBlock(void** data, uint32_t size, uint32_t* usableSize) {
    if (size == 0) return true;
    CTempBlockEntry* block = FindBlock(nullptr);
    if (!block) block = blocks_.Append(std::make_unique<CTempBlockEntry>());
    *usableSize = block->Acquire(size, [this] { return TempFolder(); });
    *data = block->Data();
    return *data != nullptr;
  }

  bool ReleaseBlock(const void* data) {
    if (!data) return true;
    CTempBlockEntry* block = FindBlock(data);
    if (!block) return outer_ && outer_->ReleaseBlock(data);
    if (blocks_.Count() > 1) {
      blocks_.Unlink(block);
    } else {
      block->Release();
    }
    return true;
  }

 private:
  CTempBlockEntry* FindBlock(const void* data) const {
    return blocks_.Find([&](const CTempBlockEntry& block) { return block.Data() == data; });
  }

  const std::wstring& TempFolder() {
    if (tempFolder_.empty()) tempFolder_ = g_tempFileList->GetUserTempFolder(userToken_);
    return tempFolder_;
  }

  DWORD threadId_ = GetCurrentThreadId();
  HANDLE userToken_;
  CScanRequestTempFileMgr* outer_;  ///< The thread's next older manager, which outlives this one.
  std::wstring tempFolder_;
  OwningList<CTempBlockEntry> blocks_;
};

CriticalSection g_scratchLock;
OwningList<CScanRequestTempFileMgr> g_scratchManagers;

/// The calling thread's newest manager, or null.
CScanRequestTempFileMgr* FindThreadManager() {
  const DWORD threadId = GetCurrentThreadId();
  const std::lock_guard lock(g_scratchLock);
  CScanRequestTempFileMgr* newest = nullptr;
  for (CScanRequestTempFileMgr& manager : g_scratchManagers) {
    if (manager.ThreadId() == threadId) newest = &manager;
  }
  return newest;
}

CScanRequestTempFileMgr* AddThreadManager(HANDLE userToken) {
  auto manager = std::make_unique<CScanRequestTempFileMgr>(userToken, FindThreadManager());
  const std::lock_guard lock(g_scratchLock);
  return g_scratchManagers.Append(std::move(manager));
}

}  // namespace

bool GetScratchBuffer(void** data, uint32_t size, uint32_t* usableSize) {
  if (!data || !usableSize) return false;
  *data = nullptr;
  *usableSize = 0;
  if (!g_tempFileList) return false;
  CScanRequestTempFileMgr* manager = FindThreadManager();
  if (!manager) manager = AddThreadManager(nullptr);
  return manager->GetBlock(data, size, usableSize);
}

bool ReleaseScratchBuffer(void* data) {
  CScanRequestTempFileMgr* manager = FindThreadManager();
  return manager && manager->ReleaseBlock(data);
}

void CreateThreadScratchManager(HANDLE userToken) { AddThreadManager(userToken); }

void DestroyThreadScratchManager() {
  const std::lock_guard lock(g_scratchLock);
  g_scratchManagers.Unlink(FindThreadManager());
}

}  // namespace vqsm
