/// Putting a thread's impersonation aside, and asking for its rights. Each call concerns only the
/// calling thread.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/util/handles.h"
#include "host/util/scope_exit.h"

namespace vqsm {

/// Impersonates `token` again; true also for a null token.
bool RestoreImpersonation(HANDLE token, bool closeToken);

/// An impersonation that was put aside; the destructor restores it.
class SavedImpersonation : Pinned {
 public:
  SavedImpersonation() = default;
  ~SavedImpersonation();

  /// True when the thread now acts as the process, also when it did so before.
  bool SaveAndRevert();
  /// Restores ahead of the destructor; true when the thread has its earlier identity again.
  bool Restore();

 private:
  CheckedHandle token_;
};

/// The thread acts as the process until the scope ends.
class ActAsProcess {
 public:
  ActAsProcess() { saved_.SaveAndRevert(); }

 private:
  SavedImpersonation saved_;
};

/// True when an operation that failed with `error` may be repeated as the process: access was
/// denied to an administrator, whose token is a restricted one from Windows Vista on.
bool MayRetryAsProcess(DWORD error);

/// The result of `attempt`, with its last error; when `mayRetry`, an administrator who is denied
/// gets a second one as the process.
template <typename Attempt>
auto RetryAsProcessOnDenied(bool mayRetry, const Attempt& attempt) {
  auto result = attempt();
  if (result || !mayRetry) return result;
  const DWORD error = GetLastError();
  SavedImpersonation saved;
  if (MayRetryAsProcess(error) && saved.SaveAndRevert()) return attempt();
  SetLastError(error);
  return result;
}

/// True when the thread acts as the process or impersonates an administrator.
bool IsCallerAdministrator();

/// The token that the thread impersonates, or else that of the process; none on failure.
CheckedHandle OpenCallerToken(DWORD access);

/// The SID of the user whom the thread impersonates, or else of the process's; empty on failure.
std::vector<std::byte> GetCallerUserSid();

/// The token of a thread or else of its process; none when neither can be opened.
HandleHolder OpenThreadOrProcessToken(uint32_t processId, uint32_t threadId);

}  // namespace vqsm
