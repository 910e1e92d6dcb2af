// vqscan, a console host of VQSM32S.dll. scanner.cpp has every call into the library.

#include <windows.h>

#include <exception>
#include <vector>

#include "console.h"
#include "options.h"
#include "paths.h"
#include "scan_report.h"
#include "scanner.h"

namespace vqscan {
namespace {

/// A second Ctrl-C does no more than the first: a file may be half-way through its cleaning.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  Scanner::Cancel();
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

/// For the first ten seconds after its engines were loaded, the library asks for no reputation.
void WaitForReputation(const Options& options) {
  constexpr uint32_t kReputationFlags = 0x4 | 0x8;
  constexpr ULONGLONG kQuietMs = 10000;
  constexpr DWORD kPollMs = 100;
  if ((options.Setting("ULFlags") & kReputationFlags) == 0) return;
  PrintError("waiting 10 s, after which the library begins to ask for reputations");
  const ULONGLONG end = GetTickCount64() + kQuietMs;
  while (GetTickCount64() <= end && !Scanner::IsCancelled()) Sleep(kPollMs);
}

/// Why a target is not scanned; null for a file or a folder.
const char* RefusalOf(PathKind kind) {
  switch (kind) {
    case PathKind::File:
    case PathKind::Folder:
      return nullptr;
    case PathKind::Missing:
      return "no such file or folder";
    case PathKind::Device:
      return "a device, neither a file nor a folder";
    case PathKind::Pipe:
      return "a named pipe, neither a file nor a folder";
    case PathKind::Other:
      return "neither a file nor a folder";
  }
  return nullptr;
}

void ScanTarget(const Scanner& scanner, const Options& options, const std::wstring& target,
                ScanReport& report) {
  const PathKind kind = KindOf(target);
  if (const char* refusal = RefusalOf(kind)) return report.AddFailure(target, refusal);

  std::vector<std::wstring> unlistable;
  if (kind == PathKind::Folder) unlistable = UnlistableFolders(target, Scanner::IsCancelled);
  // The library would count such a target as one failure too, but could not say why.
  if (!unlistable.empty() && unlistable.front() == target) {
    return report.AddFailure(target, "the folder cannot be listed");
  }

  report.BeginTask(kind == PathKind::File || options.Setting("DisableConcurrentScan") != 0);
  if (!scanner.Scan(target, report)) return report.AddFailure(target, "the task was refused");
  for (const std::wstring& folder : unlistable) {
    report.AddFailure(folder, "the folder cannot be listed");
  }
}

ExitCode Run(const Options& options) {
  if (options.help) {
    PrintText(kUsage);
    return ExitCode::Clean;
  }
  if (!options.excludedExtensions.empty()) {
    PrintError("warning: --exclude-extensions excludes nothing without a scan policy");
  }
  const Scanner scanner(options);
  scanner.Start();
  WaitForReputation(options);
  ScanReport report(options.action != VQSM_ACTION_NONE);
  for (const std::wstring& target : options.targets) {
    if (Scanner::IsCancelled()) break;
    ScanTarget(scanner, options, target, report);
  }
  return report.Finish(Scanner::IsCancelled());
}

}  // namespace
}  // namespace vqscan

int wmain(int argc, wchar_t** argv) {
  SetConsoleCtrlHandler(vqscan::OnConsoleEvent, TRUE);
  SetErrorMode(SEM_FAILCRITICALERRORS);  // No dialogue box for a file that is no DLL.
  try {
    return static_cast<int>(vqscan::Run(vqscan::ParseOptions({argv + 1, argv + argc})));
  } catch (const std::exception& error) {
    vqscan::PrintError(error.what());
    return static_cast<int>(vqscan::ExitCode::Incomplete);
  }
}
