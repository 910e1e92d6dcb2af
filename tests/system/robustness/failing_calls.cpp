#include "system/robustness/failing_calls.h"

#include <aclapi.h>

#include <bit>
#include <string_view>

namespace vqsm::test {
namespace {

void WINAPI NoPause(DWORD) {}

}  // namespace

template <auto function, intptr_t kFailure, typename Result, typename... Arguments>
struct FailingCalls::Failing<function, kFailure, Result(WINAPI*)(Arguments...)> {
  static Result WINAPI Call(Arguments... arguments) {
    return Fails(name) ? std::bit_cast<Result>(kFailure) : function(arguments...);
  }
  static inline const char* name;
};

template <auto function, intptr_t kFailure>
void FailingCalls::Patch(HMODULE module, const char* name) {
  Failing<function, kFailure>::name = name;
  patches_.emplace_back(module, name, reinterpret_cast<void*>(&Failing<function, kFailure>::Call));
}

FailingCalls::FailingCalls(HMODULE module, const FaultPlan& plan) : plan_(plan) {
  current_ = this;
#define VQSM_PATCH(function, failure) Patch<&function, failure>(module, #function)
  VQSM_PATCH(CreateFileW, -1);
  VQSM_PATCH(ReadFile, FALSE);
  VQSM_PATCH(WriteFile, FALSE);
  VQSM_PATCH(SetFilePointerEx, FALSE);
  VQSM_PATCH(SetEndOfFile, FALSE);
  VQSM_PATCH(GetFileSizeEx, FALSE);
  VQSM_PATCH(GetFileInformationByHandle, FALSE);
  VQSM_PATCH(GetFileAttributesW, -1);
  VQSM_PATCH(SetFileAttributesW, FALSE);
  VQSM_PATCH(DeleteFileW, FALSE);
  VQSM_PATCH(GetFileSecurityW, FALSE);
  VQSM_PATCH(GetSecurityInfo, ERROR_IO_DEVICE);
  VQSM_PATCH(SetSecurityInfo, ERROR_IO_DEVICE);
  VQSM_PATCH(SetFileInformationByHandle, FALSE);
  VQSM_PATCH(GetTempFileNameW, 0);
  VQSM_PATCH(CreateFileMappingA, 0);
  VQSM_PATCH(CreateFileMappingW, 0);
  VQSM_PATCH(MapViewOfFile, 0);
#undef VQSM_PATCH
  patches_.emplace_back(module, "FindFirstFileW", reinterpret_cast<void*>(&FindFirst));
  patches_.emplace_back(module, "FindNextFileW", reinterpret_cast<void*>(&FindNext));
  patches_.emplace_back(module, "MoveFileExW", reinterpret_cast<void*>(&MoveNowOrLater));
  patches_.emplace_back(module, "Sleep", reinterpret_cast<void*>(&NoPause));
}

void FailingCalls::Restart() const {
  for (const auto& [source, target, flags] : pendingMoves_) {
    target.empty() ? DeleteFileW(source.c_str())
                   : MoveFileExW(source.c_str(), target.c_str(), flags);
  }
}

bool FailingCalls::Fails(const char* name) {
  const FaultPlan& plan = current_->plan_;
  const uint32_t call = ++current_->count_;
  if (call != plan.firstCall && !(plan.lasting && call > plan.firstCall)) return false;
  current_->failed_.append(name).append(" ");
  SetLastError(plan.error);
  return true;
}

HANDLE FailingCalls::FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* found) {
  if (!Fails("FindFirstFileW")) return FindFirstFileW(pattern, found);
  current_->listingFailed_ |= std::wstring_view(pattern).ends_with(L'*');
  return INVALID_HANDLE_VALUE;
}

BOOL FailingCalls::FindNext(HANDLE search, WIN32_FIND_DATAW* found) {
  if (!Fails("FindNextFileW")) return FindNextFileW(search, found);
  current_->listingFailed_ = true;
  return FALSE;
}

BOOL FailingCalls::MoveNowOrLater(const wchar_t* source, const wchar_t* target, DWORD flags) {
  if (Fails("MoveFileExW")) return FALSE;
  if (!(flags & MOVEFILE_DELAY_UNTIL_REBOOT)) return MoveFileExW(source, target, flags);
  current_->pendingMoves_.push_back(
      {source, target ? target : L"", flags & MOVEFILE_REPLACE_EXISTING});
  return TRUE;
}

}  // namespace vqsm::test
