/// Expectations on code that ends the process. The statement runs in a child process, which first
/// repeats the test up to that point, in the same `TestFolder()`.
#pragma once

#include <gtest/gtest.h>

/// The statement ends the process with this exit code, or with this unhandled exception.
#define EXPECT_EXIT_CODE(statement, code) \
  EXPECT_EXIT(statement, ::testing::ExitedWithCode(static_cast<int>(code)), "")

/// The statement fails a critical check, outside any fault guard.
#define EXPECT_CRITICAL_ERROR(statement) \
  EXPECT_EXIT_CODE(statement, ::vqsm::test::kCriticalErrorExitCode)

namespace vqsm::test {

constexpr unsigned kCriticalErrorExitCode = 0xC0000001;

}  // namespace vqsm::test
