/// A lock that many readers may hold at once, or one writer. It is not re-entrant: a thread that
/// holds it in either way must not take it again. Hold it through `std::shared_lock` to read and
/// `std::lock_guard` or `std::unique_lock` to write.
#pragma once

#include <windows.h>

#include <mutex>
#include <shared_mutex>

#include "host/util/scope_exit.h"

namespace vqsm {

class ReaderWriterLock : Pinned {
 public:
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  void lock_shared() { AcquireSRWLockShared(&lock_); }
  void unlock_shared() { ReleaseSRWLockShared(&lock_); }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace vqsm
