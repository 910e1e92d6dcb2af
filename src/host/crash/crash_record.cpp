#include "host/crash/crash_record.h"

#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <bit>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "host/crash/backstack.h"
#include "host/crash/dump_in_progress.h"
#include "host/crash/fault_guard.h"
#include "host/crash/minidump.h"
#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/bounded_text.h"
#include "host/util/clock.h"
#include "host/util/digest.h"
#include "host/util/file_system.h"
#include "host/util/libraries.h"
#include "host/util/text.h"
#include "host/util/version_resource.h"

namespace vqsm {
namespace {

constexpr size_t kMaxModuleName = 256;
/// Upstream documents begin with the hash of the file that they are about; a crash has none.
constexpr char kHashObject[] = R"({"hash": "070000000000000000000000000000000000000000" })";

struct ModuleFacts {
  std::string name;
  uint32_t timeStamp = 0;
  std::string version;
};

struct CrashInfoRecord {
  uint32_t exceptionCode = 0;
  uint32_t exceptionAddress = 0;
  ModuleFacts host;
  ModuleFacts faultingModule;
  std::wstring stackText;
};

struct ModuleSearch {
  uint32_t address = 0;
  HMODULE module = nullptr;
  char name[kMaxModuleName + 1] = {};
};

bool IsCrashInfoEnabled() {
  return (GetSettings().ULFlags & kUlUpstream) != 0 && !GetBaseFolder().empty();
}

std::wstring GetCrashInfoPath() { return BaseFolderPath(L"crashinfo.txt"); }

BOOL CALLBACK VisitModule(PCSTR name, DWORD64 base, ULONG size, void* argument) {
  ModuleSearch& search = *static_cast<ModuleSearch*>(argument);
  if (search.module || base >= search.address || base + size <= search.address) return TRUE;
  search.module = std::bit_cast<HMODULE>(static_cast<uintptr_t>(base));
  CopyTruncated(search.name, TextOrEmpty(name));
  return FALSE;
}

ModuleFacts DescribeModule(HMODULE module, uint32_t timeStamp) {
  std::wstring path;
  std::wstring name;
  GetModulePathAndName(module, path, name);
  FileVersionRecord version;
  ReadFileVersionRecord(path, version);
  return {WideToAnsi(name), timeStamp, WideToAnsi(version.fileVersion)};
}

std::optional<CrashInfoRecord> GatherCrashInfo(const EXCEPTION_RECORD& exception) {
  decltype(&GetTimestampForLoadedLibrary) getTimeStamp = nullptr;
  decltype(&EnumerateLoadedModules64) enumerateModules = nullptr;
  const ExportTableEntry table[] = {{getTimeStamp, "GetTimestampForLoadedLibrary"},
                                    {enumerateModules, "EnumerateLoadedModules64"}};
  const ModuleHolder debugHelp = BindLibrary(SystemFolderPath(L"dbghelp.dll"), table);
  if (!debugHelp) return std::nullopt;

  CrashInfoRecord record;
  record.exceptionCode = exception.ExceptionCode;
  record.exceptionAddress = reinterpret_cast<uintptr_t>(exception.ExceptionAddress);
  record.host = DescribeModule(nullptr, getTimeStamp(GetModuleHandleW(nullptr)));

  ModuleSearch search{.address = record.exceptionAddress};
  enumerateModules(GetCurrentProcess(), VisitModule, &search);
  if (search.module) {
    record.faultingModule = DescribeModule(search.module, getTimeStamp(search.module));
    record.faultingModule.name = search.name;
  }
  return record;
}

/// The record's reader expects exactly this spacing, and values that are not escaped.
std::string FormatJson(const CrashInfoRecord& record) {
  const std::pair<const char*, std::string> fields[] = {
      {"time", FormatDottedTime(CurrentLocalTime())},
      {"procup", FormatHex32(GetTickCount())},
      {"avver", FormatHex32(GetSettings().antiVirusVersion)},
      {"avmode", FormatHex32(static_cast<uint32_t>(GetHostMode()))},
      {"ecode", FormatHex32(record.exceptionCode)},
      {"eaddr", FormatHex32(record.exceptionAddress)},
      {"appname", record.host.name},
      {"dllname", record.faultingModule.name},
      {"apptime", FormatHex32(record.host.timeStamp)},
      {"dlltime", FormatHex32(record.faultingModule.timeStamp)},
      {"appver", record.host.version},
      {"osver", FormatHex32(GetVersion())},
      {"backstack", WideToAnsi(record.stackText)},
      {"dllver", record.faultingModule.version},
  };
  std::string members;
  for (const auto& [key, value] : fields) {
    if (!members.empty()) members += ", ";
    members += FormatString(R"("%s": ")", key) + value + '"';
  }
  return std::string("[") + kHashObject + ",{" + members + " }]";
}

void SaveCrashInfoFile(const CrashInfoRecord& record) {
  const std::string json = FormatJson(record);
  CHashContext sha256(HashId::Sha256);
  sha256.Update(std::as_bytes(std::span(json)));
  Sha256Digest digest;
  const std::wstring path = GetCrashInfoPath();
  if (!sha256.Finish(digest) || WasWrittenRecently(path)) return;
  const std::string text = FormatHex(digest.bytes) + json;
  WriteWholeFile(path, std::as_bytes(std::span(text)));
}

}  // namespace

void WriteCrashInfo(const EXCEPTION_POINTERS* pointers) {
  if (!pointers || !IsCrashInfoEnabled()) return;
  const DumpClaim claim;
  if (!claim) return;
  std::optional<CrashInfoRecord> record = GatherCrashInfo(*pointers->ExceptionRecord);
  if (!record) return;
  // Another thread may unmap what the walk has just found readable.
  RunContained([&] { FormatBackstack(*pointers->ContextRecord, record->stackText); });
  AppendExceptionDetails(*pointers, record->stackText);
  SaveCrashInfoFile(*record);
}

}  // namespace vqsm
