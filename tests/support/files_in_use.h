/// Files that another program holds, and what the system has been asked to do with them at the next
/// restart. That list is machine state, so it is for suites whose name ends in `Serial`.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "support/import_patch.h"
#include "support/owned_handle.h"

namespace vqsm::test {

/// Others can read the file, but neither write, delete nor rename it unless `sharing` says so.
OwnedHandle HoldInUse(const std::wstring& path, DWORD sharing = FILE_SHARE_READ);

/// Empties the list of pending moves at its start and at its end. Meanwhile the module does not
/// pause between its attempts on a file that is in use.
class PendingMoves {
 public:
  explicit PendingMoves(HMODULE module = GetModuleHandleW(nullptr));
  ~PendingMoves();

  /// "source > target" for each, with the folder taken off both paths. The target is empty for a
  /// deletion, and begins with "!" when it may be overwritten.
  std::vector<std::wstring> List(const std::wstring& folder) const;

 private:
  ImportPatch<void WINAPI(DWORD)> sleep_;
};

}  // namespace vqsm::test
