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

/// The same for a body without a result: when it throws, the rest of it is left undone.
template <typename Body>
void AtBoundary(const Body& body) noexcept {
  AtBoundary(false, [&] {
    body();
    return true;
  });
}

}  // namespace vqsm
