/// A kernel handle for test code that does not link the library.
#pragma once

#include <windows.h>

#include <memory>
#include <system_error>

namespace vqsm::test {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

using OwnedHandle = std::unique_ptr<void, HandleCloser>;

/// Fails the running test with the thread's last error.
[[noreturn]] inline void ThrowLastError(const char* call) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), call);
}

}  // namespace vqsm::test
