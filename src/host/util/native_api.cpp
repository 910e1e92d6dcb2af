#include "host/util/native_api.h"

#include <windows.h>

#include <atomic>

#include "host/util/libraries.h"

namespace vqsm {
namespace {

/// `THREAD_ALL_ACCESS` as it was before Windows Vista widened it.
constexpr DWORD kEveryThreadRight = 0x1F03FF;
constexpr ULONG kInheritableObject = 2;
constexpr DWORD kWindows2000Major = 5;

struct NtObjectAttributes {
  ULONG length = sizeof(NtObjectAttributes);
  HANDLE rootDirectory = nullptr;
  void* objectName = nullptr;
  ULONG attributes = 0;
  void* securityDescriptor = nullptr;
  void* securityQualityOfService = nullptr;
};
static_assert(sizeof(NtObjectAttributes) == 24);

struct NtUnicodeString {
  USHORT length;  ///< In bytes, as is the next.
  USHORT maximumLength;
  const wchar_t* buffer;
};

struct NtClientId {
  uint32_t processId;
  uint32_t threadId;
};

using OpenThreadFunction = HANDLE(WINAPI*)(DWORD access, BOOL inherit, DWORD threadId);
using ZwOpenThreadFunction = LONG(WINAPI*)(HANDLE* thread, DWORD access,
                                           const NtObjectAttributes* attributes,
                                           const NtClientId* client);

using NtOpenFileFunction = LONG(WINAPI*)(HANDLE* file, DWORD access,
                                         const NtObjectAttributes* attributes,
                                         NtIoStatusBlock* ioStatus, ULONG share, ULONG options);

constexpr ULONG kCaseInsensitive = 0x40;
constexpr ULONG kSynchronousOpen = 0x20;       ///< FILE_SYNCHRONOUS_IO_NONALERT
constexpr ULONG kOpenLinkItself = 0x00200000;  ///< FILE_OPEN_REPARSE_POINT
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);

// Threads that bind at the same time store the same values, so no lock is needed.
std::atomic<OpenThreadFunction> g_openThread = nullptr;
std::atomic<ZwOpenThreadFunction> g_zwOpenThread = nullptr;
std::atomic<NtQueryInformationFileFunction> g_ntQueryInformationFile = nullptr;
std::atomic<UpcaseFunction> g_upcase = nullptr;
std::atomic<NtOpenFileFunction> g_ntOpenFile = nullptr;
std::atomic<bool> g_bound = false;

enum class Platform { Unknown, BeforeNt5, Nt5OrLater };

Platform ProbePlatform() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!GetVersionExA(&version)) return Platform::Unknown;
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) return Platform::BeforeNt5;
  if (version.dwPlatformId != VER_PLATFORM_WIN32_NT) return Platform::Unknown;
  return version.dwMajorVersion >= kWindows2000Major ? Platform::Nt5OrLater : Platform::BeforeNt5;
}

/// Binds an export of a module that stays loaded for as long as the process lives.
template <typename Function>
bool Bind(std::atomic<Function>& pointer, const char* moduleName, const char* exportName) {
  const HMODULE module = GetModuleHandleA(moduleName);
  Function function = nullptr;
  const ExportTableEntry table[] = {{function, exportName}};
  if (!module || !ResolveExportTable(module, table)) return false;
  pointer = function;
  return true;
}

}  // namespace

bool IsNt5OrLater() { return ProbePlatform() == Platform::Nt5OrLater; }

bool LoadNtThreadAndFileApis() {
  if (g_bound) return true;
  const Platform platform = ProbePlatform();
  if (platform == Platform::Unknown) return false;
  const bool canOpenThreads = platform == Platform::Nt5OrLater
                                  ? Bind(g_openThread, "kernel32.dll", "OpenThread")
                                  : Bind(g_zwOpenThread, "ntdll.dll", "ZwOpenThread");
  if (!canOpenThreads) return false;
  Bind(g_ntQueryInformationFile, "ntdll.dll", "NtQueryInformationFile");
  g_bound = true;
  return true;
}

NtQueryInformationFileFunction GetNtQueryInformationFile() {
  return LoadNtThreadAndFileApis() ? g_ntQueryInformationFile.load() : nullptr;
}

UpcaseFunction GetSystemUpcase() {
  if (!g_upcase) Bind(g_upcase, "ntdll.dll", "RtlUpcaseUnicodeChar");
  return g_upcase;
}

LONG OpenInFolder(HANDLE folder, std::wstring_view name, DWORD access, DWORD share,
                  CheckedHandle& opened) {
  opened.Reset();
  if (!g_ntOpenFile && !Bind(g_ntOpenFile, "ntdll.dll", "NtOpenFile")) return kStatusNotImplemented;
  const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  const NtUnicodeString objectName{bytes, bytes, name.data()};
  const NtObjectAttributes attributes{.rootDirectory = folder,
                                      .objectName = const_cast<NtUnicodeString*>(&objectName),
                                      .attributes = kCaseInsensitive};
  NtIoStatusBlock ioStatus{};
  HANDLE file = nullptr;
  const LONG status = g_ntOpenFile.load()(&file, access | SYNCHRONIZE, &attributes, &ioStatus,
                                          share, kSynchronousOpen | kOpenLinkItself);
  if (status >= 0) opened.Reset(file);
  return status;
}

HandleHolder OpenThreadById(uint32_t processId, uint32_t threadId) {
  if (!LoadNtThreadAndFileApis()) return {};
  if (const OpenThreadFunction openThread = g_openThread) {
    return HandleHolder(openThread(kEveryThreadRight, TRUE, threadId));
  }
  const NtObjectAttributes attributes{.attributes = kInheritableObject};
  const NtClientId client{processId, threadId};
  HANDLE thread = nullptr;
  const LONG status = g_zwOpenThread.load()(&thread, kEveryThreadRight, &attributes, &client);
  return HandleHolder(status >= 0 ? thread : nullptr);
}

}  // namespace vqsm
