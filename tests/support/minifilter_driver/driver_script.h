/// What the test driver answers. A freshly loaded driver is version 8.80.1234, is well, and has
/// never seen the computer sleep; a test changes that with one more control request.
#pragma once

#include "vqsm/driver.h"

#define IOCTL_TEST_SET_SCRIPT 0x222000u  ///< Buffered; takes a `TestDriverScript`.
#define IOCTL_TEST_GET_SCRIPT 0x222004u  ///< Buffered; gives it.

typedef struct TestDriverScript {
  PwVersion version;
  uint32_t probeAnswer;
  uint32_t refusedRequest;  ///< A control code that fails, or 0.
  PwPowerTimesReply powerTimes;
  uint32_t mark;  ///< Stays as a test sets it, and so tells a kept driver from a reloaded one.
} TestDriverScript;
