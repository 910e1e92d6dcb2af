/// Under which identity the calling thread runs.
#pragma once

#include <windows.h>

#include "support/owned_handle.h"

namespace vqsm::test {

/// A token for the test's own user, by which a thread can be told to impersonate.
inline OwnedHandle OwnImpersonationToken() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &token)) {
    ThrowLastError("OpenProcessToken");
  }
  const OwnedHandle process(token);
  if (!DuplicateTokenEx(process.get(), TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation,
                        TokenImpersonation, &token)) {
    ThrowLastError("DuplicateTokenEx");
  }
  return OwnedHandle(token);
}

inline bool IsImpersonating() {
  HANDLE token = nullptr;
  return OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token) && CloseHandle(token);
}

}  // namespace vqsm::test
