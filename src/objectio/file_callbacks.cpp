// The table that the file-access library is lent, and that `XioLib` calls for plain files.

#include <windows.h>

#include <limits>
#include <string_view>
#include <utility>

#include "host/util/boundary.h"
#include "host/util/scratch_buffers.h"
#include "objectio/cached_file_handle.h"
#include "objectio/callback_handles.h"
#include "objectio/disk_file_reader.h"
#include "scanner/model/object_scan_request.h"
#include "scanner/model/task.h"
#include "scanner/model/thread_scan_context.h"

namespace vqsm {
namespace {

using Handle = CXiolib_callback_handle;

constexpr int32_t kFailed = 0;

/// Runs an operation under the lock of the handle with that id.
template <typename Operation>
int32_t WithHandle(uint32_t id, const Operation& operation) {
  return AtBoundary(kFailed, [&]() -> bool {
    // Declared before the lock guard, so it is destroyed after it: when the operation takes the
    // handle off the list, as OnClose does, the lock is released before the handle can be deleted.
    const CallbackHandlePtr handle = FindXiolibCallbackHandleById(id);
    if (!handle) return false;
    const std::lock_guard lock(handle->Lock());
    return operation(*handle);
  });
}

// The count is optional for the caller, and a failure sets it to 0. A count of 0 that did succeed,
// as at the end of a file, still returns true.
bool GiveCount(std::optional<uint32_t> count, uint32_t* out) {
  if (out) *out = count.value_or(0);
  return count.has_value();
}

bool Give(std::optional<uint64_t> value, uint64_t* out) {
  // On failure the caller's variable is left as it was.
  if (!value || !out) return false;
  *out = *value;
  return true;
}

// The limit is that of a signed 32-bit number, though the output is unsigned: 0x7FFFFFFF is given,
// 0x80000000 fails. Callers need the 64-bit entries for larger files.
bool Give(std::optional<uint64_t> value, uint32_t* out) {
  if (!value || !out || *value > std::numeric_limits<int32_t>::max()) return false;
  *out = static_cast<uint32_t>(*value);
  return true;
}

/// The file-access library may have copied a memory object's name. Opening that copy on the disk
/// would have another file scanned in the object's place.
const void* OriginalName(const void* name, bool isWide) {
  const IPWH_TaskWrap* task = CurrentScanTask();
  if (!isWide || !task || !task->IsMemoryObject()) return name;
  const wchar_t* original = CurrentScanRequest()->wideName;
  // The texts are compared, but the request's own pointer is returned, because the list finds
  // registered handles by address. A different text keeps the caller's pointer.
  return std::wstring_view(original) == static_cast<const wchar_t*>(name) ? original : name;
}

// Every open of a registered object yields the same id, as no new handle is made. Creating is
// refused before Reopen is asked, since the object exists already.
std::optional<uint32_t> OpenRegistered(Handle& handle, uint32_t mode) {
  const std::lock_guard lock(handle.Lock());
  if ((mode & VQSM_XIO_MODE_CREATE) != 0 || !handle.Reopen(mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return std::nullopt;
  }
  return handle.Id();
}

std::optional<uint32_t> OpenDiskFile(CXiolibCallbackList& list, const void* name, bool isWide,
                                     DiskOpenOptions options) {
  const ObjectScanRequest* request = CurrentScanRequest();
  const bool direct = request && request->directRead;
  // A size of 0 gives no hint by itself. An object of 5000 bytes gets it, one of exactly
  // kSmallFileLimit does not, unless the request reads directly.
  options.smallFileHint =
      direct || (request && request->objectSize != 0 && request->objectSize < kSmallFileLimit);

  auto reader = std::make_unique<CDiskFileReader>();
  const DWORD error = isWide ? reader->Open(static_cast<const wchar_t*>(name), options)
                             : reader->Open(static_cast<const char*>(name), options);
  if (error != ERROR_SUCCESS) {
    // The reader is destroyed first, so that nothing done on the way can overwrite the error that
    // OnGetLastError will report.
    reader.reset();
    SetLastError(error);
    return std::nullopt;
  }
  const auto handle = std::make_shared<CachedFileHandle>();
  const CacheMode mode = direct ? CacheMode::PassThrough : CacheMode::Cached;
  if (!handle->AttachReader(std::move(reader), mode)) return std::nullopt;
  return list.Append(handle);
}

// The error belongs to the calling thread, so it has to be asked for on the thread whose call
// failed, before other system calls replace it.
uint32_t VQSM_STDCALL OnGetLastError() { return GetLastError(); }

int32_t VQSM_STDCALL OnOpen(uint32_t* id, const void* name, uint32_t isWide, uint32_t mode,
                            uint32_t attributes, uint32_t share) {
  return AtBoundary(kFailed, [&] {
    CXiolibCallbackList* list = CXiolibCallbackList::Current();
    if (!list || !id || !name) return false;
    // Registered objects take precedence over the disk: only a name that matches none of their
    // addresses is opened as a file.
    const CallbackHandlePtr registered =
        FindXiolibCallbackHandleByName(OriginalName(name, isWide != 0));
    const DiskOpenOptions options{.mode = mode, .attributes = attributes, .share = share};
    const auto opened = registered ? OpenRegistered(*registered, mode)
                                   : OpenDiskFile(*list, name, isWide != 0, options);
    if (opened) *id = *opened;
    return opened.has_value();
  });
}

int32_t VQSM_STDCALL OnRead(uint32_t id, void* buffer, uint32_t size, uint32_t* read) {
  return WithHandle(id, [&](Handle& handle) {
    // A null buffer fails even for a size of 0, and then the count is not written.
    return buffer && GiveCount(handle.Read({static_cast<std::byte*>(buffer), size}), read);
  });
}

int32_t VQSM_STDCALL OnWrite(uint32_t id, const void* buffer, uint32_t size, uint32_t* written) {
  return WithHandle(id, [&](Handle& handle) {
    return buffer &&
           GiveCount(handle.Write({static_cast<const std::byte*>(buffer), size}), written);
  });
}

int32_t VQSM_STDCALL OnClose(uint32_t id) {
  return WithHandle(id, [](Handle& handle) {
    // The handle leaves the list before it closes, so no later call can find it by its id, whether
    // or not Close succeeds. WithHandle still holds a reference, which keeps it alive for the
    // Close below. A registered object stays listed and can be opened again.
    if (handle.IsDeletedOnClose()) CXiolibCallbackList::Current()->RemoveAndDelete(handle);
    return handle.Close();
  });
}

// The pointer's type selects the overload of Give, and with it the range check; OnTell works the
// same way.
template <typename Size>
int32_t VQSM_STDCALL OnGetSize(uint32_t id, Size* size) {
  return WithHandle(id, [&](Handle& handle) { return Give(handle.GetSize(), size); });
}

template <typename Position>
int32_t VQSM_STDCALL OnTell(uint32_t id, Position* position) {
  return WithHandle(id, [&](Handle& handle) { return Give(handle.Tell(), position); });
}

// A 32-bit offset is signed and widens with its sign, so -16 from the current position still means
// 16 bytes back.
template <typename Offset>
int32_t VQSM_STDCALL OnSeek(uint32_t id, Offset offset, uint32_t origin) {
  return WithHandle(id, [&](Handle& handle) { return handle.Seek(offset, SeekOrigin{origin}); });
}

template <typename Size>
int32_t VQSM_STDCALL OnSetSize(uint32_t id, Size size) {
  return WithHandle(id, [&](Handle& handle) { return handle.SetSize(size); });
}

// Scratch buffers belong to no handle, so these two calls take no id and no handle lock.
int32_t VQSM_STDCALL OnGetScratchBuffer(void** buffer, uint32_t size, uint32_t* granted) {
  return AtBoundary(kFailed,
                    [&] { return buffer && granted && GetScratchBuffer(buffer, size, granted); });
}

int32_t VQSM_STDCALL OnReleaseScratchBuffer(void* buffer, uint32_t /*reserved*/) {
  return AtBoundary(kFailed, [&] { return ReleaseScratchBuffer(buffer); });
}

// Every option but the declined one is answered with 1; the other arguments are ignored.
int32_t VQSM_STDCALL OnQueryOption(uint32_t option, uint32_t, uint32_t, uint32_t, uint32_t) {
  return option != VQSM_XIO_HOST_OPTION_DECLINED;
}

// The 32-bit and 64-bit entries are instances of the same templates, so a change to one of those
// handlers affects both widths.
constexpr XioFileCallbacks kCallbacks = {
    .size = sizeof(XioFileCallbacks),
    .GetLastError = OnGetLastError,
    .Open = OnOpen,
    .Read = OnRead,
    .Write = OnWrite,
    .Close = OnClose,
    .GetSize32 = OnGetSize<uint32_t>,
    .Tell32 = OnTell<uint32_t>,
    .Seek32 = OnSeek<int32_t>,
    .SetSize32 = OnSetSize<int32_t>,
    .reserved = {},
    .GetScratchBuffer = OnGetScratchBuffer,
    .ReleaseScratchBuffer = OnReleaseScratchBuffer,
    .QueryOption = OnQueryOption,
    .GetSize64 = OnGetSize<uint64_t>,
    .Tell64 = OnTell<uint64_t>,
    .Seek64 = OnSeek<int64_t>,
    .SetSize64 = OnSetSize<int64_t>,
};

}  // namespace

const XioFileCallbacks& CXiolibCallbackList::Callbacks() { return kCallbacks; }

}  // namespace vqsm
