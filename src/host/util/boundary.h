/// Keeps C++ exceptions inside the library: other binaries cannot unwind them. Any thread may use
/// it.
#pragma once

namespace vqsm {

/// Runs the body of an export, or of a callback lent to another DLL; `refusal` when it throws.
template <typename Result, typename Body>
Result AtBoundary(Result refusal, const Body& body) noexcept {
  try {
    return static_cast<Result>(body());
  } catch (...) {
    return refusal;
  }
}

}  // namespace vqsm
