/// System calls that are bound at run time, on first use. Any thread may call these.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "host/util/handles.h"

namespace vqsm {

struct NtIoStatusBlock {
  LONG status;
  ULONG_PTR information;
};

using NtQueryInformationFileFunction = LONG(WINAPI*)(HANDLE file, NtIoStatusBlock* ioStatus,
                                                     void* information, ULONG length,
                                                     ULONG informationClass);

bool IsNt5OrLater();

/// Binds the calls below. A failed attempt is repeated by the next call.
bool LoadNtThreadAndFileApis();

/// Null when the system does not offer the call.
NtQueryInformationFileFunction GetNtQueryInformationFile();

/// The system's own upper case of one UTF-16 unit, from the table by which its ordinal comparisons
/// that ignore case, and so its names of files, go. Null when the system does not offer it.
using UpcaseFunction = WCHAR(WINAPI*)(WCHAR unit);
UpcaseFunction GetSystemUpcase();

/// Opens `name` inside the open folder, whatever path leads to the folder by now, a final link
/// itself rather than where it leads. Gives the system's status, and a negative one when the
/// system does not offer the call.
LONG OpenInFolder(HANDLE folder, std::wstring_view name, DWORD access, DWORD share,
                  CheckedHandle& opened);

/// An inheritable handle with every right, or none.
HandleHolder OpenThreadById(uint32_t processId, uint32_t threadId);

}  // namespace vqsm
