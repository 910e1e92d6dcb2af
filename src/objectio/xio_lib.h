/// The one way to open and read objects: the table of file-access handles, and the binding of the
/// file-access library, which is loaded at its first use.
///
/// Any thread may call the handle operations, with any number as a handle: one that is not open is
/// refused, as is that of another thread's scan, and an object that is closed while another thread
/// uses it lives until that call ends.
/// `Initialize`, `Configure` and `Unload` run while no scan does.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/util/critical_section.h"
#include "host/util/handles.h"
#include "objectio/callback_handles.h"
#include "objectio/seek.h"
#include "objectio/stable_slots.h"
#include "objectio/xio_exports.h"
#include "scanner/model/object_scan_request.h"
#include "vqsm/file_access.h"

namespace vqsm {

class XioObject;

/// Without a parent and without a container limit, a file is opened without the library.
struct XioOpenOptions {
  uint32_t mode = VQSM_XIO_MODE_READ;
  uint32_t share = VQSM_XIO_SHARE_READ_WRITE;
  int32_t containerLimit = VQSM_XIO_NO_CONTAINER_LIMIT;
  XioObjectInformation* information = nullptr;  ///< Zeroed by the caller, filled by the library.
  /// The file is no part of the calling thread's scan: any thread may use it. Not for members.
  bool anyThread = false;
};

/// An enumeration of a container's members, which ends with this object.
class XioFind : Pinned {
 public:
  XioFind(const XioFunctions& functions, XioFindHandle find, std::shared_ptr<XioObject> container);
  ~XioFind();

  /// Zeroes the record and fills it; false after the last member.
  bool Next(XioMemberRecord& member);

 private:
  const XioFunctions& functions_;
  XioFindHandle find_;
  std::shared_ptr<XioObject> container_;
};

class XioLib : Pinned {
 public:
  ~XioLib();

  /// Starts afresh: nothing loaded, nothing open, not configured.
  void Initialize();
  /// Allows opens and the loading of the library. The table must stay valid until `Unload`.
  bool Configure(const XioFileCallbacks& callbacks);
  void Unload();

  /// Null when the library is not loaded and cannot, or must not, be loaded now.
  const XioFunctions* GetFunctions(bool doNotLoad);
  /// The library's `VQSM_XIO_ERROR_*` for this thread; 0 while it is not loaded. Never loads it.
  uint32_t GetLastLibraryError();

  /// Parent 0 is none. `name` is passed on as it is: a memory object is found by its address.
  std::optional<FileHandleId> OpenFile(FileHandleId parent, const char* name,
                                       const XioOpenOptions& options = {});
  std::optional<FileHandleId> OpenFileW(FileHandleId parent, const wchar_t* name,
                                        const XioOpenOptions& options = {});
  std::optional<FileHandleId> OpenStore(const char* name);
  /// The handle is released whether or not the close succeeds. Members that are still open end with
  /// their container; their handles stay taken, and good for nothing but their own close.
  bool CloseFile(FileHandleId handle);

  std::optional<uint64_t> GetFileSize(FileHandleId handle);
  bool SetFileSize(FileHandleId handle, int64_t size);
  bool SeekFile(FileHandleId handle, int64_t offset, SeekOrigin origin = SeekOrigin::Begin);
  std::optional<uint64_t> TellFile(FileHandleId handle);
  /// These two give the number of bytes that moved.
  std::optional<uint32_t> ReadFile(FileHandleId handle, void* buffer, uint32_t size);
  std::optional<uint32_t> WriteFile(FileHandleId handle, const void* buffer, uint32_t size);

  /// A file's name that does not fit fails; a name that the library gives is cut to fit.
  bool GetFullFileName(FileHandleId handle, std::span<char> name);
  /// For a file, the id of its callback handle (`FindXiolibCallbackHandleById`).
  std::optional<uint32_t> GetOSFileHandle(FileHandleId handle);
  /// Zeroes the record and fills it with the first member; null when there is none.
  std::unique_ptr<XioFind> FindFirstFile(FileHandleId container, XioMemberRecord& member);

 private:
  struct Slot {
    bool taken = false;
    DWORD scanThread = 0;  ///< The thread whose scan it belongs to, if any.
    FileHandleId parent = kNoParent;
    std::shared_ptr<XioObject> object;
  };
  using Objects = std::vector<std::shared_ptr<XioObject>>;

  template <typename Char>
  std::optional<FileHandleId> Open(FileHandleId parent, const Char* name,
                                   const XioOpenOptions& options);
  template <typename Char>
  std::optional<FileHandleId> OpenLocal(const Char* name, const XioOpenOptions& options);
  const XioFileCallbacks* GetCallbacks();
  std::shared_ptr<XioObject> Lookup(FileHandleId handle);
  /// Under the lock; `kNoParent` when every handle is taken.
  FileHandleId AcquireLocked(Slot slot);
  /// None, and the object closed, when every handle is taken.
  std::optional<FileHandleId> AcquireFile(std::shared_ptr<XioObject> object, bool anyThread);
  std::optional<FileHandleId> AcquireMember(std::shared_ptr<XioObject> object, FileHandleId parent,
                                            const XioObject& container);
  std::optional<std::shared_ptr<XioObject>> Release(FileHandleId handle, Objects& members);
  void TakeMembers(FileHandleId container, Objects& members);

  /// Guards the loading, the callbacks and every change of the slots. A lookup, which every
  /// scanning thread makes for each read, takes only the lock of its slot.
  CriticalSection lock_;
  const XioFileCallbacks* callbacks_ = nullptr;
  ModuleHolder module_;
  std::atomic<bool> loaded_ = false;
  XioFunctions functions_;
  StableSlots<Slot> slots_;             ///< By handle.
  std::deque<FileHandleId> freeSlots_;  ///< First released, first reused.
};

XioLib& GetXioLib();

/// The system's handle behind an open object, lent for as long as this lives: meanwhile the file is
/// not closed, and so its handle stands for no other. Empty when the object is no file on a disk.
/// The lender's other calls on the object wait until it ends, unless they come from this thread.
class BorrowedDiskFile : Pinned {
 public:
  explicit BorrowedDiskFile(FileHandleId handle);
  ~BorrowedDiskFile();

  HANDLE Get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }

 private:
  CallbackHandlePtr owner_;
  HANDLE file_ = nullptr;
};

}  // namespace vqsm
