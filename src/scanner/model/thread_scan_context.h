/// The task and the object that the calling thread is scanning, for code that another DLL calls
/// without telling either.
#pragma once

#include <cstdint>

#include "host/util/scope_exit.h"

namespace vqsm {

class IPWH_TaskWrap;
struct ObjectScanRequest;

/// Owns the two thread-local slots. The scanner manager holds one while it is initialised; without
/// it no thread has a context.
class ThreadScanSlots : Pinned {
 public:
  ThreadScanSlots();
  ~ThreadScanSlots();

  bool IsAllocated() const;
};

/// Sets the thread's context until the scope ends. An engine may start a scan from inside a scan,
/// so the earlier context comes back then.
class ThreadScanContext : Pinned {
 public:
  ThreadScanContext(IPWH_TaskWrap* task, ObjectScanRequest* request);
  ~ThreadScanContext();

 private:
  IPWH_TaskWrap* previousTask_;
  ObjectScanRequest* previousRequest_;
};

// Null outside a scan.
IPWH_TaskWrap* CurrentScanTask();
ObjectScanRequest* CurrentScanRequest();

/// True when the calling thread is scanning, and so has no business with what belongs to the scan
/// of that other thread. An engine's own threads may be working for any scan. 0 names no thread.
bool IsForeignScanThread(uint32_t threadId);

}  // namespace vqsm
