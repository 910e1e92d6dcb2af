#include "host/crash/minidump.h"

#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <algorithm>
#include <cstdint>

#include "host/crash/dump_in_progress.h"
#include "host/settings/environment.h"
#include "host/util/clock.h"
#include "host/util/file_system.h"
#include "host/util/handles.h"
#include "host/util/impersonation.h"
#include "host/util/libraries.h"
#include "host/util/os_info.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr auto kDumpType =
    static_cast<MINIDUMP_TYPE>(MiniDumpWithDataSegs | MiniDumpWithHandleData |
                               MiniDumpWithUnloadedModules | MiniDumpWithProcessThreadData);
constexpr char kModuleVersion[] = "13.60.56.218";
constexpr DWORD kUnknownThread = 0xFFFFFFFF;
constexpr uint64_t kRecentInterval = 10 * kFileTimeUnitsPerSecond;

/// Enables the debug privilege on a token until the scope ends, if the token has it.
class DebugPrivilege : Pinned {
 public:
  explicit DebugPrivilege(HANDLE token) : token_(token) {
    TOKEN_PRIVILEGES wanted{.PrivilegeCount = 1, .Privileges = {{{}, SE_PRIVILEGE_ENABLED}}};
    DWORD size = 0;
    changed_ = LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &wanted.Privileges[0].Luid) &&
               AdjustTokenPrivileges(token, FALSE, &wanted, sizeof(previous_), &previous_, &size) &&
               GetLastError() != ERROR_NOT_ALL_ASSIGNED;
  }
  ~DebugPrivilege() {
    if (changed_) AdjustTokenPrivileges(token_, FALSE, &previous_, 0, nullptr, nullptr);
  }

 private:
  HANDLE token_;
  TOKEN_PRIVILEGES previous_{};
  bool changed_ = false;
};

/// The product ships a newer library than old systems have.
ModuleHolder LoadDebugHelp() {
  const std::wstring path = BaseFolderPath(L"DBGHELP.dll");
  ModuleHolder shipped = path.size() < MAX_PATH ? BindLibrary(path, {}) : ModuleHolder();
  return shipped ? std::move(shipped) : LoadSystemDbghelp();
}

bool IsOwnProcess(const DumpRequest& request) { return request.processId == GetCurrentProcessId(); }

std::wstring DumpPath(const DumpRequest& request) {
  std::wstring folder = request.folder;
  AppendBackslash(folder);
  if (!IsOwnProcess(request)) return folder + L"VQSM.dmp";
  std::wstring hostPath;
  std::wstring hostName;
  GetModulePathAndName(nullptr, hostPath, hostName);
  return (folder.empty() ? hostPath : folder + hostName) + L".dmp";
}

std::string DumpComment() {
  return FormatString("module=VQSM v. %s release mdf=0x%x host=%s", kModuleVersion,
                      static_cast<unsigned>(kDumpType), WideToAnsi(ReadComputerName()).c_str());
}

}  // namespace

bool WasWrittenRecently(const std::wstring& path) {
  const auto entry = FindPathEntry(path.c_str());
  if (!entry) return false;
  const uint64_t now = CurrentFileTime();
  const uint64_t written =
      std::max(FileTimeToUint64(entry->ftLastWriteTime), FileTimeToUint64(entry->ftCreationTime));
  // A file from the far future, left by a wrong clock, must not suppress every later one.
  return std::max(now, written) - std::min(now, written) <= kRecentInterval;
}

bool WriteMinidump(const DumpRequest& request) {
  // Nothing that a dump closes is checked: that could only raise a second fault.
  const HandleHolder token(OpenCallerToken(TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY).Release());
  if (!token) return false;
  const ModuleHolder debugHelp = LoadDebugHelp();
  decltype(&MiniDumpWriteDump) writeDump = nullptr;
  const ExportTableEntry table[] = {{writeDump, "MiniDumpWriteDump"}};
  if (!debugHelp || !ResolveExportTable(debugHelp.Get(), table)) return false;

  const std::wstring path = DumpPath(request);
  if (WasWrittenRecently(path)) return false;
  const HandleHolder file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;

  MINIDUMP_EXCEPTION_INFORMATION exception{
      .ThreadId = IsOwnProcess(request) ? request.threadId : kUnknownThread,
      .ExceptionPointers = request.pointers,
      .ClientPointers = TRUE};
  std::string comment = DumpComment();
  MINIDUMP_USER_STREAM stream{CommentStreamA, comment.size() + 1, comment.data()};
  MINIDUMP_USER_STREAM_INFORMATION streams{1, &stream};
  const DebugPrivilege privilege(token.Get());
  return writeDump(request.process, request.processId, file.Get(), kDumpType,
                   request.pointers ? &exception : nullptr, &streams, nullptr) != FALSE;
}

bool WriteMinidumpGuarded(const DumpRequest& request) {
  const DumpClaim claim;
  if (!claim) return true;
  const ActAsProcess asProcess;
  return WriteMinidump(request);
}

void WriteOwnProcessDump(EXCEPTION_POINTERS* pointers, DWORD threadId) {
  WriteMinidumpGuarded({.pointers = pointers, .threadId = threadId});
}

}  // namespace vqsm
