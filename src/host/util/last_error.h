/// Keeps the calling thread's last error from being overwritten by calls that are none of its
/// reader's business.
#pragma once

#include <windows.h>

#include "host/util/scope_exit.h"

namespace vqsm {

/// When the scope ends, the last error is what it was when the scope began.
class KeepLastError : Pinned {
 public:
  ~KeepLastError() { SetLastError(error_); }

 private:
  DWORD error_ = GetLastError();
};

}  // namespace vqsm
