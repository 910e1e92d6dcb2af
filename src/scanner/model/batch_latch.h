/// Where the files of one batch meet, so that one of their threads can ask for the reputation of
/// all. The batch dispatcher makes the group; each latch belongs to the thread that scans its file.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/util/critical_section.h"
#include "host/util/digest.h"
#include "host/util/handles.h"

namespace vqsm {

/// One file's place in the batch's query.
struct ReputationRequestEntry {
  Sha1Digest sha1;
  std::string reply;  ///< Empty until it is answered.
};

struct BatchGroup {
  explicit BatchGroup(int32_t files);

  /// False when the events could not be created.
  bool IsUsable() const { return allArrived && answered; }
  /// The sender lets the waiting files go on.
  void MarkAnswered();

  std::atomic<int32_t> pending;  ///< Files that have neither arrived nor finished.
  CheckedHandle allArrived;      ///< Auto-reset: it elects one sender.
  CheckedHandle answered;
  CriticalSection lock;  ///< Guards `entries`.
  std::vector<ReputationRequestEntry> entries;
};

enum class BatchTurn { Failed = 0, Answered = 1, Send = 2 };

class BatchItemLatch : Pinned {
 public:
  /// `ownEvent` stays the dispatcher's; it tells it that this file no longer holds the batch up.
  BatchItemLatch(BatchGroup& group, HANDLE ownEvent) : group_(group), ownEvent_(ownEvent) {}

  BatchGroup& Group() const { return group_; }
  bool IsReleased() const { return released_; }

  /// The batch need not wait for this file any more. Further calls do nothing.
  void Release();
  /// The file arrives at its group, which it must not have done before.
  void ReleaseChecked();
  /// Waits until every file has arrived and this thread is to send, or until the answer is there.
  BatchTurn WaitGroup() const;

 private:
  void Arrive(uint32_t checkLine);

  BatchGroup& group_;
  HANDLE ownEvent_;
  bool released_ = false;
};

}  // namespace vqsm
