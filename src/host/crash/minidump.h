/// Minidumps of a process. Any thread may write one; every failure just leaves no dump.
#pragma once

#include <windows.h>

#include <string>

namespace vqsm {

struct DumpRequest {
  EXCEPTION_POINTERS* pointers = nullptr;  ///< Null for a dump without an exception.
  DWORD threadId = GetCurrentThreadId();   ///< The thread that the exception belongs to.
  DWORD processId = GetCurrentProcessId();
  HANDLE process = GetCurrentProcess();
  /// Empty puts the current process's dump beside its executable.
  std::wstring folder = {};
};

/// True when the file was written in the last ten seconds. Such a dump or record is kept, since
/// the first of a series of crashes says the most.
bool WasWrittenRecently(const std::wstring& path);

bool WriteMinidump(const DumpRequest& request);
/// `WriteMinidump` as the process. True, without a dump, while another thread is writing one.
bool WriteMinidumpGuarded(const DumpRequest& request);
void WriteOwnProcessDump(EXCEPTION_POINTERS* pointers, DWORD threadId);

}  // namespace vqsm
