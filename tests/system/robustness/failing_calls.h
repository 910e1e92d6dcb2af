/// Makes the n-th file operation of a DLL fail. For a DLL that works on one thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "support/import_patch.h"

namespace vqsm::test {

struct FaultPlan {
  uint32_t firstCall = 0;  ///< Counted from 1; with 0 nothing fails.
  bool lasting = false;    ///< Every later call fails too.
  DWORD error = ERROR_IO_DEVICE;
};

/// Only one at a time. Meanwhile the DLL does not pause between its attempts, and what it leaves to
/// the next restart is kept from the system.
class FailingCalls {
 public:
  FailingCalls(HMODULE module, const FaultPlan& plan);

  uint32_t Count() const { return count_; }
  /// The names of the calls that failed, each followed by a blank.
  const std::string& Failed() const { return failed_; }
  /// True when a folder's listing was refused or cut short.
  bool ListingFailed() const { return listingFailed_; }
  /// Does what was left to the restart.
  void Restart() const;

 private:
  struct Move {
    std::wstring source;
    std::wstring target;
    DWORD flags;
  };

  template <auto function, intptr_t kFailure, typename Signature = decltype(function)>
  struct Failing;
  template <auto function, intptr_t kFailure>
  void Patch(HMODULE module, const char* name);

  static bool Fails(const char* name);
  static HANDLE WINAPI FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW* found);
  static BOOL WINAPI FindNext(HANDLE search, WIN32_FIND_DATAW* found);
  static BOOL WINAPI MoveNowOrLater(const wchar_t* source, const wchar_t* target, DWORD flags);

  static inline FailingCalls* current_;
  const FaultPlan plan_;
  uint32_t count_ = 0;
  std::string failed_;
  bool listingFailed_ = false;
  std::vector<Move> pendingMoves_;
  std::list<ImportSlots> patches_;
};

}  // namespace vqsm::test
