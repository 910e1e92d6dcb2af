/*
 * Counts the busy workers in an atomic and lets the walking thread sleep on an event until few
 * enough are left.
 */
#include "scanner/tasks/worker_slots.h"

#include <algorithm>

namespace vqsm {
namespace {

constexpr uint32_t kLineWaitForWorker = 1066;

}  // namespace

WorkerSlots::WorkerSlots(uint32_t slots) : slots_(std::max(slots, 1u)) {}

bool WorkerSlots::Acquire(HANDLE stopEvent) {
  // With 4 slots this waits for at most 3 taken, so the increment never passes 4.
  if (!WaitUntilAtMost(slots_ - 1, stopEvent)) return false;
  ++taken_;
  return true;
}

void WorkerSlots::Release() {
  --taken_;
  if (waiting_.exchange(false)) SetEvent(released_.Get());
}

void WorkerSlots::WaitUntilAllReleased() { WaitUntilAtMost(0, nullptr); }

bool WorkerSlots::WaitUntilAtMost(uint32_t taken, HANDLE stopEvent) {
  const HANDLE events[] = {released_.Get(), stopEvent};
  while (taken_ > taken) {
    // Set before the second look at the count: a worker that releases in between is either seen
    // there or signals the event.
    waiting_ = true;
    if (taken_ <= taken) break;  // A worker finished before it could see the flag.
    const DWORD woken = CheckWait(
        WaitForMultipleObjects(stopEvent ? 2 : 1, events, FALSE, INFINITE), kLineWaitForWorker);
    if (woken != WAIT_OBJECT_0) return false;
  }
  return true;
}

}  // namespace vqsm
