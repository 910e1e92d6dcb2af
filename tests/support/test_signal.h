/// Lets one thread of a test wait for another.
#pragma once

#include <windows.h>

#include "support/owned_handle.h"

namespace vqsm::test {

/// Stays set once it is set.
class Signal {
 public:
  void Set() const { SetEvent(event_.get()); }
  /// False after a minute, so that a test fails by its own words and not by the time limit.
  bool Wait() const { return WaitForSingleObject(event_.get(), 60000) == WAIT_OBJECT_0; }
  HANDLE Handle() const { return event_.get(); }

 private:
  OwnedHandle event_{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

}  // namespace vqsm::test
