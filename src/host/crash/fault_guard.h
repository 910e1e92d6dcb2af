/// Structured-exception frames, which this compiler has no keyword for. Any thread may use them.
#pragma once

#include <windows.h>

#include "host/util/boundary.h"
#include "host/util/function_ref.h"

namespace vqsm {

/// Writes the dump and the crash record, then ends the process with exit code 2.
[[noreturn]] void HandleFatalException(EXCEPTION_POINTERS* pointers);

/// Runs `body`. A structured or C++ exception that leaves it goes to `HandleFatalException`.
void RunGuarded(FunctionRef<void()> body);

/// `RunGuarded` for a call that has a result.
template <typename Call>
auto CallGuarded(const Call& call) {
  decltype(call()) result{};
  RunGuarded([&] { result = call(); });
  return result;
}

/// Runs `body`. A stack overflow that leaves it goes to `HandleFatalException`: no handler further
/// out could run on what is left of the stack. Any other exception travels on to the outer
/// handlers.
void RunGuardedAgainstOverflow(FunctionRef<void()> body);

/// `AtBoundary` for a call from another binary that may run a whole scan on a thread the library
/// did not size: a stack overflow ends the process as `RunGuardedAgainstOverflow` says.
template <typename Result, typename Body>
Result AtDeepBoundary(Result refusal, const Body& body) noexcept {
  Result result = refusal;
  RunGuardedAgainstOverflow([&] { result = AtBoundary(refusal, body); });
  return result;
}

/// The same for a body without a result.
template <typename Body>
void AtDeepBoundary(const Body& body) noexcept {
  RunGuardedAgainstOverflow([&] { AtBoundary(body); });
}

/// Runs `body`. A structured exception that leaves it is shown to `observer` and then travels on to
/// the outer handlers.
void RunObserved(FunctionRef<void()> body, FunctionRef<void()> observer);

/// Runs `body`; false when a structured exception ended it. No destructor of `body` runs then. A
/// stack overflow is not contained: the stack would be left without its guard page.
bool RunContained(FunctionRef<void()> body);

}  // namespace vqsm
