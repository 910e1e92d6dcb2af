/// The objects that are open through the file callbacks, and the list that finds them by id.
///
/// Any thread may use the list. A handle that it gives out stays alive while it is held, and its
/// operations are called under the handle's own lock.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/util/critical_section.h"
#include "objectio/seek.h"
#include "scanner/model/callback_ids.h"
#include "vqsm/file_access.h"

namespace vqsm {

/// Each kind of object is a subclass.
class CXiolib_callback_handle : Pinned {
 public:
  virtual ~CXiolib_callback_handle() = default;

  /// 0 until the handle is appended to the list.
  uint32_t Id() const { return id_; }
  CriticalSection& Lock() { return lock_; }
  /// The address by which an open finds an object that was registered ahead; null for a disk file.
  const void* Name() const { return name_; }
  /// True for a disk file. A handle that was registered ahead stays until its owner removes it.
  bool IsDeletedOnClose() const { return name_ == nullptr; }
  /// The Win32 handle of a disk file, else null.
  virtual HANDLE GetOSHandle() const { return nullptr; }

  /// An open found the handle by its name.
  virtual bool Reopen(uint32_t /*mode*/) { return true; }
  virtual bool Close() = 0;
  virtual std::optional<uint32_t> Read(std::span<std::byte> buffer) = 0;
  virtual std::optional<uint32_t> Write(std::span<const std::byte> data) = 0;
  virtual bool Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual std::optional<uint64_t> Tell() = 0;
  virtual std::optional<uint64_t> GetSize() = 0;
  virtual bool SetSize(int64_t size) = 0;

 protected:
  explicit CXiolib_callback_handle(const void* name = nullptr) : name_(name) {}

 private:
  friend class CXiolibCallbackList;

  const void* name_;
  uint32_t id_ = 0;
  CriticalSection lock_;
};

using CallbackHandlePtr = std::shared_ptr<CXiolib_callback_handle>;

/// One exists while the scanner manager is initialised; without one, every callback fails.
class CXiolibCallbackList : Pinned {
 public:
  explicit CXiolibCallbackList(CallbackIdRegistry& ids);
  ~CXiolibCallbackList();

  /// The list that exists, or null.
  static CXiolibCallbackList* Current();
  /// The table outlives the list, as the file-access library is unloaded later.
  static const XioFileCallbacks& Callbacks();

  /// Draws the handle's id and gives it.
  uint32_t Append(const CallbackHandlePtr& handle);
  /// Takes the handle and its id away; it is deleted when its last user lets go.
  void RemoveAndDelete(const CXiolib_callback_handle& handle);
  CallbackHandlePtr FindById(uint32_t id);
  CallbackHandlePtr FindByName(const void* name);

 private:
  CallbackIdRegistry& ids_;
  CriticalSection lock_;
  std::vector<CallbackHandlePtr> handles_;
};

// Both give null when there is no such handle or no list.
CallbackHandlePtr FindXiolibCallbackHandleById(uint32_t id);
/// Compares addresses, not texts.
CallbackHandlePtr FindXiolibCallbackHandleByName(const void* name);

}  // namespace vqsm
