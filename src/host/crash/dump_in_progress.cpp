#include "host/crash/dump_in_progress.h"

#include <windows.h>

#include <atomic>

namespace vqsm {
namespace {

constexpr int kMaxPauses = 100;
constexpr DWORD kPauseMs = 500;

/// The id of the writing thread; 0 for none.
std::atomic<DWORD> g_dumpInProgress = 0;

}  // namespace

DumpClaim::DumpClaim() { g_dumpInProgress.compare_exchange_strong(previousWriter_, self_); }

DumpClaim::~DumpClaim() {
  if (previousWriter_ == 0) g_dumpInProgress = 0;
}

void WaitWhileDumpInProgress() {
  for (int pause = 0; pause < kMaxPauses; ++pause) {
    const DWORD writer = g_dumpInProgress;
    if (writer == 0 || writer == GetCurrentThreadId()) return;
    Sleep(kPauseMs);
  }
}

}  // namespace vqsm
