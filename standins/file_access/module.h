/// The state of the initialised library: its options, and the objects behind its handles. Any
/// thread may use it; an object is used under the lock of its family.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

#include "file_access/container.h"
#include "file_access/file.h"

namespace xio {

class Lock {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  void lock_shared() { AcquireSRWLockShared(&lock_); }
  void unlock_shared() { ReleaseSRWLockShared(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

/// A file and the members that were opened inside it, at any depth.
struct Family {
  Unpacking unpacking;
  Lock lock;
};

struct Object {
  /// Looks at the file when first asked; null when it is no container.
  Container* AsContainer();

  std::shared_ptr<Family> family;
  std::string fullName;
  std::unique_ptr<File> file;
  bool isMember = false;
  Error damage = kOk;  ///< Why a member holds only the bytes that could be unpacked.
  bool examined = false;
  std::unique_ptr<Container> container;
};

struct Enumeration {
  std::shared_ptr<Object> object;  ///< Keeps alive what the reader refers to.
  std::shared_ptr<MemberReader> reader;
};

/// A number is not given twice until they wrap, so a stale handle finds nothing. Every call on a
/// handle finds it first, from any thread: the numbers are spread over shards with a lock each, so
/// that threads that use different handles do not wait for each other.
template <typename Item>
class HandleTable {
 public:
  uint32_t Add(std::shared_ptr<Item> item) {
    for (;;) {
      const uint32_t handle = ++last_;
      if (handle == 0) continue;
      Shard& shard = ShardOf(handle);
      const std::lock_guard lock(shard.lock);
      if (shard.items.try_emplace(handle, item).second) return handle;
    }
  }

  std::shared_ptr<Item> Find(uint32_t handle) {
    Shard& shard = ShardOf(handle);
    const std::shared_lock lock(shard.lock);
    const auto found = shard.items.find(handle);
    return found == shard.items.end() ? nullptr : found->second;
  }

  std::shared_ptr<Item> Take(uint32_t handle) {
    Shard& shard = ShardOf(handle);
    const std::lock_guard lock(shard.lock);
    const auto entry = shard.items.extract(handle);
    return entry ? std::move(entry.mapped()) : nullptr;
  }

 private:
  static constexpr uint32_t kShards = 64;

  struct alignas(64) Shard {  // A cache line each, which the threads do not share.
    Lock lock;
    std::map<uint32_t, std::shared_ptr<Item>> items;
  };

  Shard& ShardOf(uint32_t handle) { return shards_[handle % kShards]; }

  std::atomic<uint32_t> last_ = 0;
  std::array<Shard, kShards> shards_;
};

struct OpenRequest {
  XioHandle parent;
  DiskName name;
  uint32_t mode;
  uint32_t attributes;
  uint32_t share;
  XioObjectInformation* information;
};

class Module {
 public:
  explicit Module(const XioFileCallbacks& host) : host_(host) {}
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module() { TlsFree(errorSlot_); }

  bool IsUsable() const { return errorSlot_ != TLS_OUT_OF_INDEXES; }
  Error LastError() const;
  void SetError(Error error) const;

  /// Null for an unknown option. Every format is recognised, whatever the first option says.
  std::atomic<int32_t>* Option(uint32_t option);

  Error Open(const OpenRequest& request, XioHandle& handle);
  Error Close(XioHandle handle);
  std::shared_ptr<Object> Find(XioHandle handle) { return objects_.Find(handle); }

  Error FindFirst(XioHandle container, XioMemberRecord& record, XioFindHandle& find);
  Error FindNext(XioFindHandle find, XioMemberRecord& record);
  Error FindClose(XioFindHandle find);

 private:
  Error OpenOnDisk(const OpenRequest& request, Object& object);
  Error OpenMember(const OpenRequest& request, Object& object);

  const XioFileCallbacks& host_;
  DWORD errorSlot_ = TlsAlloc();
  std::atomic<int32_t> formats_ = VQSM_XIO_ALL_FORMATS;
  std::atomic<int32_t> utf8Names_ = 0;
  HandleTable<Object> objects_;
  HandleTable<Enumeration> enumerations_;
};

}  // namespace xio
