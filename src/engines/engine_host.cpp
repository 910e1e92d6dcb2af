#include "engines/engine_host.h"

#include <windows.h>

#include "host/util/critical_section.h"
#include "scanner/model/thread_scan_context.h"

namespace vqsm {
namespace {

CriticalSection g_borrowersLock;
CSafeList<BorrowedContext> g_borrowers;

bool IsBorrowedElsewhere(const EngineCallbackContext* context) {
  const std::lock_guard lock(g_borrowersLock);
  return g_borrowers.Find(
      [&](const BorrowedContext& borrower) { return borrower.KeepsFromThisThread(context); });
}

}  // namespace

RegisteredContext::RegisteredContext(IEngineHost& host, EngineCallbackContext& context)
    : host_(host), context_(context) {
  context_.threadId = GetCurrentThreadId();
  id_ = host_.RegisterEngineCallbackContext(context_);
}

RegisteredContext::~RegisteredContext() {
  host_.UnregisterEngineCallbackContext(id_);
  while (IsBorrowedElsewhere(&context_)) Sleep(1);
}

BorrowedContext::BorrowedContext(uint32_t id) : threadId_(GetCurrentThreadId()) {
  if (!g_engineHost) return;
  for (;; Sleep(1)) {
    const std::lock_guard lock(g_borrowersLock);
    context_ = g_engineHost->FindEngineCallbackContext(id);
    if (context_ && IsForeignScanThread(context_->threadId)) context_ = nullptr;
    if (!context_) return;
    if (IsBorrowedElsewhere(context_)) continue;
    g_borrowers.Append(this);
    return;
  }
}

BorrowedContext::~BorrowedContext() {
  const std::lock_guard lock(g_borrowersLock);
  g_borrowers.Unlink(this);
}

bool BorrowedContext::KeepsFromThisThread(const EngineCallbackContext* context) const {
  return context_ == context && threadId_ != GetCurrentThreadId();
}

}  // namespace vqsm
