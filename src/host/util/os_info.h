/// What the library knows of the system it runs on. `EngHostInitialize` records it; afterwards any
/// thread may read it.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <string>

#include "host/util/scope_exit.h"

namespace vqsm {

extern bool g_isXpOrLater;
extern bool g_isVistaOrLater;
extern bool g_isWow64;
extern std::string g_windowsFolder;

/// Functions that an older system may lack; null then.
struct OptionalSystemFunctions {
  DWORD(WINAPI* getFileAttributesW)(LPCWSTR) = nullptr;
  BOOL(WINAPI* disableWow64Redirection)(void**) = nullptr;
  BOOL(WINAPI* revertWow64Redirection)(void*) = nullptr;
  BOOL(WINAPI* queryServiceStatusEx)(SC_HANDLE, SC_STATUS_TYPE, BYTE*, DWORD, DWORD*) = nullptr;
};
extern OptionalSystemFunctions g_systemFunctions;

bool InitOsVersionFlags();
void BindOptionalSystemFunctions();

/// The NetBIOS name; empty when it cannot be read.
std::wstring ReadComputerName();

/// Lets the thread see the real system folders of a 64-bit Windows until the scope ends.
class NoWow64Redirection : Pinned {
 public:
  NoWow64Redirection();
  ~NoWow64Redirection();

 private:
  bool disabled_ = false;
  void* previous_ = nullptr;
};

/// Gives unused memory back to the system, unless `DisableOptimizeProcessMemory` is set.
void TrimWorkingSet();

}  // namespace vqsm
