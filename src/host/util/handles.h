/// Owners of the system's handles. Each is used like a `std::unique_ptr`, and takes no lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <utility>

#include "host/crash/critical_error.h"

namespace vqsm {

/// Owns one handle, which `Closer` releases. Null and `INVALID_HANDLE_VALUE` both mean none.
template <typename Handle, typename Closer>
class UniqueResource {
 public:
  UniqueResource() = default;
  explicit UniqueResource(Handle handle, Closer closer = {})
      : handle_(Normalize(handle)), closer_(closer) {}
  UniqueResource(UniqueResource&& other) noexcept
      : handle_(other.Release()), closer_(other.closer_) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    Reset(other.Release());
    closer_ = other.closer_;
    return *this;
  }
  ~UniqueResource() { Reset(); }

  explicit operator bool() const { return handle_ != nullptr; }
  Handle Get() const { return handle_; }
  Handle Release() { return std::exchange(handle_, nullptr); }

  void Reset(Handle handle = nullptr) {
    if (Handle previous = std::exchange(handle_, Normalize(handle))) closer_(previous);
  }

  /// For a system call that hands out a handle through a pointer.
  Handle* Put() {
    Reset();
    return &handle_;
  }

 private:
  static Handle Normalize(Handle handle) {
    return static_cast<const void*>(handle) == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

  Handle handle_ = nullptr;
  [[no_unique_address]] Closer closer_;
};

/// Releases with `close` and ignores a failure.
template <auto close>
struct PlainCloser {
  void operator()(auto handle) const { close(handle); }
};

/// Releases with `close`; a failure is a critical error that is reported with `line`.
template <auto close>
struct CheckedCloser {
  uint32_t line = __builtin_LINE();
  void operator()(auto handle) const { CheckBool(close(handle), line); }
};

using HandleHolder = UniqueResource<HANDLE, PlainCloser<CloseHandle>>;
using CheckedHandle = UniqueResource<HANDLE, CheckedCloser<CloseHandle>>;
using ModuleHolder = UniqueResource<HMODULE, PlainCloser<FreeLibrary>>;
using CheckedModule = UniqueResource<HMODULE, CheckedCloser<FreeLibrary>>;
using FindHandle = UniqueResource<HANDLE, CheckedCloser<FindClose>>;
using MappedView = UniqueResource<void*, CheckedCloser<UnmapViewOfFile>>;
using RegistryKey = UniqueResource<HKEY, PlainCloser<RegCloseKey>>;

// Unnamed events, to be put straight into one of these owners; null on failure.
inline HANDLE CreateAutoResetEvent(bool signalled = false) {
  return CreateEventW(nullptr, FALSE, signalled, nullptr);
}
inline HANDLE CreateManualResetEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

namespace utils {
/// A kernel handle with several owners; the last one closes it.
using HandleWrapper = std::shared_ptr<CheckedHandle>;
}  // namespace utils

}  // namespace vqsm
