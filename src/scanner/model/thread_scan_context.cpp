#include "scanner/model/thread_scan_context.h"

#include <windows.h>

#include <initializer_list>

#include "host/crash/critical_error.h"
#include "host/util/last_error.h"

namespace vqsm {
namespace {

DWORD g_taskSlot = TLS_OUT_OF_INDEXES;
DWORD g_requestSlot = TLS_OUT_OF_INDEXES;

/// Reading a slot clears the thread's last error, which an engine may be about to ask for.
void* ReadSlot(DWORD slot) {
  if (slot == TLS_OUT_OF_INDEXES) return nullptr;
  const KeepLastError keepError;
  return TlsGetValue(slot);
}

void WriteSlot(DWORD slot, void* value) {
  if (slot != TLS_OUT_OF_INDEXES) TlsSetValue(slot, value);
}

}  // namespace

ThreadScanSlots::ThreadScanSlots() {
  g_taskSlot = TlsAlloc();
  g_requestSlot = TlsAlloc();
}

ThreadScanSlots::~ThreadScanSlots() {
  for (DWORD* slot : {&g_taskSlot, &g_requestSlot}) {
    if (*slot != TLS_OUT_OF_INDEXES) CheckBool(TlsFree(*slot));
    *slot = TLS_OUT_OF_INDEXES;
  }
}

bool ThreadScanSlots::IsAllocated() const {
  return g_taskSlot != TLS_OUT_OF_INDEXES && g_requestSlot != TLS_OUT_OF_INDEXES;
}

ThreadScanContext::ThreadScanContext(IPWH_TaskWrap* task, ObjectScanRequest* request)
    : previousTask_(CurrentScanTask()), previousRequest_(CurrentScanRequest()) {
  WriteSlot(g_taskSlot, task);
  WriteSlot(g_requestSlot, request);
}

ThreadScanContext::~ThreadScanContext() {
  WriteSlot(g_taskSlot, previousTask_);
  WriteSlot(g_requestSlot, previousRequest_);
}

IPWH_TaskWrap* CurrentScanTask() { return static_cast<IPWH_TaskWrap*>(ReadSlot(g_taskSlot)); }

ObjectScanRequest* CurrentScanRequest() {
  return static_cast<ObjectScanRequest*>(ReadSlot(g_requestSlot));
}

bool IsForeignScanThread(uint32_t threadId) {
  return threadId != 0 && threadId != GetCurrentThreadId() && CurrentScanRequest();
}

}  // namespace vqsm
