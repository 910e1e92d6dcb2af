/// Lets one thread at a time write a dump or a crash record, and keeps the others from ending the
/// process meanwhile. Any thread may use it.
#pragma once

#include <windows.h>

#include "host/util/scope_exit.h"

namespace vqsm {

/// The right to write, held until the scope ends. A thread that has it may claim it again.
class DumpClaim : Pinned {
 public:
  DumpClaim();
  ~DumpClaim();

  /// False when another thread is writing.
  explicit operator bool() const { return previousWriter_ == 0 || previousWriter_ == self_; }

 private:
  DWORD self_ = GetCurrentThreadId();
  DWORD previousWriter_ = 0;
};

/// Waits, at most 50 seconds, while another thread is writing.
void WaitWhileDumpInProgress();

}  // namespace vqsm
