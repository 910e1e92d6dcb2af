#include "host/util/impersonation.h"

#include <windows.h>

#include <algorithm>
#include <span>

#include "host/util/last_error.h"
#include "host/util/os_info.h"

namespace vqsm {
namespace {

/// Checked against the process's rights, since the impersonated user may not open the token.
bool OpenOwnThreadToken(DWORD access, CheckedHandle& token) {
  return OpenThreadToken(GetCurrentThread(), access, TRUE, token.Put()) != FALSE;
}

/// Empty on failure.
std::vector<std::byte> QueryToken(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  constexpr DWORD kUsualSize = 1024;
  std::vector<std::byte> buffer(kUsualSize);
  DWORD needed = 0;
  const auto query = [&] {
    return GetTokenInformation(token, kind, buffer.data(), buffer.size(), &needed) != FALSE;
  };
  if (query()) return buffer;
  if (needed <= buffer.size()) return {};
  buffer.resize(needed);
  if (!query()) buffer.clear();
  return buffer;
}

bool IsEnabledAdministratorsGroup(const SID_AND_ATTRIBUTES& group) {
  return (group.Attributes & (SE_GROUP_ENABLED | SE_GROUP_USE_FOR_DENY_ONLY)) == SE_GROUP_ENABLED &&
         IsWellKnownSid(group.Sid, WinBuiltinAdministratorsSid);
}

}  // namespace

bool RestoreImpersonation(HANDLE token, bool closeToken) {
  if (!token) return true;
  const CheckedHandle owner(closeToken ? token : nullptr);
  if (SetThreadToken(nullptr, token)) return true;
  return GetLastError() == ERROR_BAD_TOKEN_TYPE && ImpersonateLoggedOnUser(token);
}

SavedImpersonation::~SavedImpersonation() {
  const KeepLastError keepError;  // The scope's own result, which its caller may still read.
  Restore();
}

bool SavedImpersonation::SaveAndRevert() {
  if (token_) return true;
  if (!OpenOwnThreadToken(TOKEN_IMPERSONATE | TOKEN_QUERY, token_)) {
    return GetLastError() == ERROR_NO_TOKEN;
  }
  if (RevertToSelf()) return true;
  token_.Reset();
  return false;
}

bool SavedImpersonation::Restore() { return RestoreImpersonation(token_.Release(), true); }

bool IsCallerAdministrator() {
  CheckedHandle token;
  if (!OpenOwnThreadToken(TOKEN_QUERY | TOKEN_ADJUST_PRIVILEGES, token)) {
    return GetLastError() == ERROR_NO_TOKEN;
  }
  const std::vector<std::byte> buffer = QueryToken(token.Get(), TokenGroups);
  if (buffer.empty()) return false;
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer.data());
  return std::ranges::any_of(std::span(&groups->Groups[0], groups->GroupCount),
                             IsEnabledAdministratorsGroup);
}

bool MayRetryAsProcess(DWORD error) {
  return error == ERROR_ACCESS_DENIED && g_isVistaOrLater && IsCallerAdministrator();
}

CheckedHandle OpenCallerToken(DWORD access) {
  CheckedHandle token;
  if (!OpenOwnThreadToken(access, token) && GetLastError() == ERROR_NO_TOKEN) {
    OpenProcessToken(GetCurrentProcess(), access, token.Put());
  }
  return token;
}

std::vector<std::byte> GetCallerUserSid() {
  const CheckedHandle token = OpenCallerToken(TOKEN_QUERY);
  if (!token) return {};
  const std::vector<std::byte> buffer = QueryToken(token.Get(), TokenUser);
  if (buffer.empty()) return {};
  PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  const auto* first = static_cast<const std::byte*>(sid);
  return {first, first + GetLengthSid(sid)};
}

}  // namespace vqsm
