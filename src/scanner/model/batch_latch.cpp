/*
 * Brings the files of one batch together with a counter and two events. The arrival that takes
 * `pending` to 0 sets `allArrived`, which wakes one waiting thread as the sender; its
 * `MarkAnswered` then lets all the others go on.
 */
#include "scanner/model/batch_latch.h"

#include <iterator>
#include <utility>

#include "host/crash/critical_error.h"

namespace vqsm {
namespace {

// The lines by which crash reports know these checks.
constexpr uint32_t kLineCloseAnswered = 212;
constexpr uint32_t kLineCloseAllArrived = 213;
constexpr uint32_t kLineSignalOnRelease = 314;
constexpr uint32_t kLineSignalOwnEvent = 321;
constexpr uint32_t kLineArrivedTwice = 329;
constexpr uint32_t kLineSignalOnArrival = 333;
constexpr uint32_t kLineAnsweredEarly = 339;
constexpr uint32_t kLineSignalAnswered = 340;
constexpr uint32_t kLineWaitForGroup = 349;

}  // namespace

BatchGroup::BatchGroup(int32_t files)
    : pending(files),
      allArrived(CreateAutoResetEvent(), {kLineCloseAllArrived}),
      answered(CreateManualResetEvent(), {kLineCloseAnswered}) {}

void BatchGroup::MarkAnswered() {
  CheckBool(pending == 0, kLineAnsweredEarly);
  CheckBool(SetEvent(answered.Get()), kLineSignalAnswered);
}

void BatchItemLatch::Release() {
  if (!released_ && group_.pending > 0) Arrive(kLineSignalOnRelease);
  // The exchange clears the handle, so a second call signals nothing. A file that has already
  // arrived still signals here.
  if (ownEvent_) CheckBool(SetEvent(std::exchange(ownEvent_, nullptr)), kLineSignalOwnEvent);
}

void BatchItemLatch::ReleaseChecked() {
  CheckBool(!released_ && group_.pending > 0, kLineArrivedTwice);
  Arrive(kLineSignalOnArrival);
}

BatchTurn BatchItemLatch::WaitGroup() const {
  const HANDLE events[] = {group_.allArrived.Get(), group_.answered.Get()};
  // If both events are set, the lower index wins, so sending goes before `Answered`.
  const DWORD woken = CheckWait(WaitForMultipleObjects(std::size(events), events, FALSE, INFINITE),
                                kLineWaitForGroup);
  if (woken == WAIT_OBJECT_0) return BatchTurn::Send;
  return woken == WAIT_OBJECT_0 + 1 ? BatchTurn::Answered : BatchTurn::Failed;
}

void BatchItemLatch::Arrive(uint32_t checkLine) {
  // The decrement is atomic, so exactly one thread sees 0: with three files the counter goes 2, 1,
  // 0, and the third arrival signals.
  if (--group_.pending == 0) CheckBool(SetEvent(group_.allArrived.Get()), checkLine);
  released_ = true;
}

}  // namespace vqsm
