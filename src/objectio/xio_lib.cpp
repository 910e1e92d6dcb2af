#include "objectio/xio_lib.h"

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "host/settings/settings.h"
#include "host/util/text.h"
#include "objectio/callback_handles.h"
#include "objectio/xio_object.h"
#include "scanner/model/thread_scan_context.h"

namespace vqsm {
namespace {

std::string NarrowName(const char* name) { return name; }

std::string NarrowName(const wchar_t* name) {
  std::string narrow =
      GetSettings().EnableUtf8Alerts != 0 ? WideStringToUtf8(name) : WideToAnsi(name);
  if (narrow.empty()) narrow += '?';
  return narrow;
}

XioOpenFileFn* OpenFunction(const XioFunctions& functions, const char* /*name*/) {
  return functions.xioOpenFile;
}

XioOpenFileWFn* OpenFunction(const XioFunctions& functions, const wchar_t* /*name*/) {
  return functions.xioOpenFileW;
}

/// For an object that has left the table, and so can gain no new user.
bool CloseWhenUnused(std::shared_ptr<XioObject>&& released) {
  const auto object = std::move(released);
  if (object.use_count() == 1) return object->Close();
  object->CloseWhenDestroyed();
  return true;
}

}  // namespace

XioFind::XioFind(const XioFunctions& functions, XioFindHandle find,
                 std::shared_ptr<XioObject> container)
    : functions_(functions), find_(find), container_(std::move(container)) {}

XioFind::~XioFind() { functions_.xioFindClose(find_); }

bool XioFind::Next(XioMemberRecord& member) {
  member = {};
  return functions_.xioFindNextFile(find_, &member) != 0;
}

XioLib& GetXioLib() {
  static XioLib library;
  return library;
}

XioLib::~XioLib() {
  // This runs under the loader lock, where no library may be freed.
  module_.Release();
}

void XioLib::Initialize() { Unload(); }

bool XioLib::Configure(const XioFileCallbacks& callbacks) {
  const std::lock_guard lock(lock_);
  callbacks_ = &callbacks;
  return true;
}

void XioLib::Unload() {
  const std::lock_guard lock(lock_);
  if (module_) functions_.xioUninitializeModule();
  loaded_ = false;
  module_.Reset();
  functions_ = {};
  callbacks_ = nullptr;
  slots_.Clear();
  freeSlots_.clear();
}

const XioFunctions* XioLib::GetFunctions(bool doNotLoad) {
  if (loaded_) return &functions_;  // It stays loaded until `Unload`, which no scan sees.
  const std::lock_guard lock(lock_);
  if (!module_ && !doNotLoad && callbacks_) {
    module_ = LoadFileAccessLibrary(*callbacks_, functions_);
    loaded_ = static_cast<bool>(module_);
  }
  return module_ ? &functions_ : nullptr;
}

uint32_t XioLib::GetLastLibraryError() {
  const XioFunctions* functions = GetFunctions(/*doNotLoad=*/true);
  if (!functions) return VQSM_XIO_ERROR_NONE;
  return functions->xioGetLastError();
}

template <typename Char>
std::optional<FileHandleId> XioLib::OpenLocal(const Char* name, const XioOpenOptions& options) {
  const XioFileCallbacks* callbacks = GetCallbacks();
  if (!callbacks) return std::nullopt;
  uint32_t id = 0;
  if (!callbacks->Open(&id, name, std::is_same_v<Char, wchar_t>, options.mode,
                       VQSM_XIO_CREATE_NORMAL, options.share)) {
    return std::nullopt;
  }
  return AcquireFile(std::make_shared<LocalXioObject>(*callbacks, id, NarrowName(name)),
                     options.anyThread);
}

template <typename Char>
std::optional<FileHandleId> XioLib::Open(FileHandleId parent, const Char* name,
                                         const XioOpenOptions& options) {
  if (!name) return std::nullopt;
  if (parent == kNoParent && options.containerLimit == VQSM_XIO_NO_CONTAINER_LIMIT) {
    return OpenLocal(name, options);
  }

  // The id of a file that the library did not open could be one of its own handles by chance.
  const auto container = Lookup(parent);
  const auto containerHandle = container ? container->LibraryHandle() : std::nullopt;
  if (parent != kNoParent && !containerHandle) return std::nullopt;

  const XioFunctions* functions = GetFunctions(/*doNotLoad=*/false);
  if (!functions) return std::nullopt;
  XioHandle handle = 0;
  char text[VQSM_XIO_OPEN_TEXT_SIZE] = {};
  if (!OpenFunction(*functions, name)(&handle, containerHandle.value_or(0), name, options.mode,
                                      VQSM_XIO_CREATE_NORMAL, options.share, options.containerLimit,
                                      options.information ? text : nullptr, options.information)) {
    return std::nullopt;
  }
  auto object = std::make_shared<LibraryXioObject>(*functions, handle, container);
  if (container) return AcquireMember(std::move(object), parent, *container);
  return AcquireFile(std::move(object), options.anyThread);
}

std::optional<FileHandleId> XioLib::OpenFile(FileHandleId parent, const char* name,
                                             const XioOpenOptions& options) {
  return Open(parent, name, options);
}

std::optional<FileHandleId> XioLib::OpenFileW(FileHandleId parent, const wchar_t* name,
                                              const XioOpenOptions& options) {
  return Open(parent, name, options);
}

std::optional<FileHandleId> XioLib::OpenStore(const char* name) {
  const XioFunctions* functions = GetFunctions(/*doNotLoad=*/false);
  if (!name || !functions || !functions->xioOpenStore) return std::nullopt;
  XioHandle handle = 0;
  if (!functions->xioOpenStore(&handle, name)) return std::nullopt;
  return AcquireFile(std::make_shared<LibraryXioObject>(*functions, handle, nullptr),
                     /*anyThread=*/false);
}

bool XioLib::CloseFile(FileHandleId handle) {
  Objects members;
  auto object = Release(handle, members);
  if (!object) return false;
  for (auto& member : members) CloseWhenUnused(std::move(member));
  return !*object || CloseWhenUnused(std::move(*object));
}

std::optional<uint64_t> XioLib::GetFileSize(FileHandleId handle) {
  const auto object = Lookup(handle);
  return object ? object->GetSize() : std::nullopt;
}

bool XioLib::SetFileSize(FileHandleId handle, int64_t size) {
  const auto object = Lookup(handle);
  return object && object->SetSize(size);
}

bool XioLib::SeekFile(FileHandleId handle, int64_t offset, SeekOrigin origin) {
  const auto object = Lookup(handle);
  return object && object->Seek(offset, origin);
}

std::optional<uint64_t> XioLib::TellFile(FileHandleId handle) {
  const auto object = Lookup(handle);
  return object ? object->Tell() : std::nullopt;
}

std::optional<uint32_t> XioLib::ReadFile(FileHandleId handle, void* buffer, uint32_t size) {
  const auto object = Lookup(handle);
  return object && buffer ? object->Read(buffer, size) : std::nullopt;
}

std::optional<uint32_t> XioLib::WriteFile(FileHandleId handle, const void* buffer, uint32_t size) {
  const auto object = Lookup(handle);
  return object && buffer ? object->Write(buffer, size) : std::nullopt;
}

bool XioLib::GetFullFileName(FileHandleId handle, std::span<char> name) {
  const auto object = Lookup(handle);
  return object && object->GetFullName(name);
}

std::optional<uint32_t> XioLib::GetOSFileHandle(FileHandleId handle) {
  const auto object = Lookup(handle);
  return object ? object->GetOSHandle() : std::nullopt;
}

BorrowedDiskFile::BorrowedDiskFile(FileHandleId handle) {
  // The library passes on the id that the file callbacks gave it. Any other number, a stale id
  // among them, may be some other kernel object's handle by now.
  const uint32_t id = GetXioLib().GetOSFileHandle(handle).value_or(0);
  owner_ = id != 0 ? FindXiolibCallbackHandleById(id) : nullptr;
  if (!owner_) return;
  owner_->Lock().lock();  // A close takes it too.
  file_ = owner_->GetOSHandle();
}

BorrowedDiskFile::~BorrowedDiskFile() {
  if (owner_) owner_->Lock().unlock();
}

std::unique_ptr<XioFind> XioLib::FindFirstFile(FileHandleId container, XioMemberRecord& member) {
  member = {};
  auto object = Lookup(container);
  const auto handle = object ? object->LibraryHandle() : std::nullopt;
  XioFindHandle find = 0;
  if (!handle || !functions_.xioFindFirstFile(&find, *handle, &member)) return nullptr;
  return std::make_unique<XioFind>(functions_, find, std::move(object));
}

const XioFileCallbacks* XioLib::GetCallbacks() {
  const std::lock_guard lock(lock_);
  return callbacks_;
}

std::shared_ptr<XioObject> XioLib::Lookup(FileHandleId handle) {
  if (handle >= slots_.Size()) return nullptr;
  return slots_.Read(handle, [](const Slot& slot) {
    return IsForeignScanThread(slot.scanThread) ? nullptr : slot.object;
  });
}

FileHandleId XioLib::AcquireLocked(Slot slot) {
  slot.taken = true;
  if (freeSlots_.empty()) {
    if (slots_.Size() == 0) slots_.Append({});  // Handle 0 stands for no parent.
    if (!slots_.Append(std::move(slot))) return kNoParent;
    return slots_.Size() - 1;
  }
  const FileHandleId handle = freeSlots_.front();
  freeSlots_.pop_front();
  slots_.Write(handle, [&](Slot& free) { free = std::move(slot); });
  return handle;
}

std::optional<FileHandleId> XioLib::AcquireFile(std::shared_ptr<XioObject> object, bool anyThread) {
  const DWORD scanThread = !anyThread && CurrentScanRequest() ? GetCurrentThreadId() : 0;
  std::unique_lock lock(lock_);
  const FileHandleId handle = AcquireLocked({.scanThread = scanThread, .object = object});
  if (handle != kNoParent) return handle;
  lock.unlock();
  object->Close();
  return std::nullopt;
}

/// Fails when another thread has closed the container during the open.
std::optional<FileHandleId> XioLib::AcquireMember(std::shared_ptr<XioObject> object,
                                                  FileHandleId parent, const XioObject& container) {
  std::unique_lock lock(lock_);
  if (slots_[parent].object.get() == &container) {
    const FileHandleId handle = AcquireLocked(
        {.scanThread = slots_[parent].scanThread, .parent = parent, .object = object});
    if (handle != kNoParent) return handle;
  }
  lock.unlock();
  object->Close();
  return std::nullopt;
}

/// None for a handle that is not taken; null for a member that has ended with its container.
std::optional<std::shared_ptr<XioObject>> XioLib::Release(FileHandleId handle, Objects& members) {
  const std::lock_guard lock(lock_);
  if (handle >= slots_.Size() || !slots_[handle].taken) return std::nullopt;
  TakeMembers(handle, members);
  freeSlots_.push_back(handle);
  std::shared_ptr<XioObject> object;
  slots_.Write(handle, [&](Slot& slot) { object = std::exchange(slot, {}).object; });
  return object;
}

/// An engine may leave a member open, whose bytes lie in scratch memory that ends with the task.
/// The innermost come first.
void XioLib::TakeMembers(FileHandleId container, Objects& members) {
  // Each open member holds its container.
  if (slots_[container].object.use_count() <= 1) return;
  for (FileHandleId handle = 0; handle < slots_.Size(); ++handle) {
    if (slots_[handle].parent != container || !slots_[handle].object) continue;
    TakeMembers(handle, members);
    slots_.Write(handle, [&](Slot& slot) { members.push_back(std::move(slot.object)); });
  }
}

}  // namespace vqsm
