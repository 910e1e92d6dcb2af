#include "memscan/trace_log.h"

#include <cstddef>
#include <cstdio>
#include <span>

#include "host/util/clock.h"
#include "host/util/file_system.h"
#include "host/util/record_bytes.h"
#include "host/util/registry.h"

namespace vqsm {
namespace {

constexpr uint8_t kByteOrderMark[] = {0xFF, 0xFE};
constexpr uint8_t kSegmentMarker[] = {0xDD, 0xFF, 0xDD, 0xFF, 0x11, 0x22, 0x33, 0x44};
constexpr LONGLONG kMaxLogBytes = 100LL * 1024 * 1024;

constexpr wchar_t kErrorLogPath[] = L".\\vqmem.log";
constexpr wchar_t kSettingsKey[] = L"SOFTWARE\\Marrowind\\Velquor\\VQMEM";
/// The default of the registry value "LogKey". Whoever reads the logs needs the same key.
constexpr Rc4Key kDefaultLogKey = {0x5B, 0xC1, 0x0E, 0x97, 0x3A, 0xF4, 0x68, 0x2D,
                                   0xB3, 0x7C, 0xE9, 0x41, 0x86, 0x1F, 0xD2, 0xA5};

bool IsDebugLogEnabled() {
  return ReadRegistryDword(HKEY_LOCAL_MACHINE, kSettingsKey, L"LoggingEnabled").value_or(0) != 0;
}

Rc4Key ReadLogKey() {
  Rc4Key key{};
  DWORD type = REG_NONE;
  DWORD size = key.size();
  const RegistryKey settings = OpenRegistryKey(HKEY_LOCAL_MACHINE, kSettingsKey);
  const bool found = settings && RegQueryValueExW(settings.Get(), L"LogKey", nullptr, &type,
                                                  key.data(), &size) == ERROR_SUCCESS;
  return found && type == REG_BINARY && size == key.size() ? key : kDefaultLogKey;
}

std::wstring DebugLogPath() {
  const SYSTEMTIME now = CurrentUtcTime();
  return FormatWideString(L".\\vqmemdebug-%02u%02u%02u%02u%02u%02u.log", now.wYear, now.wMonth,
                          now.wDay, now.wHour, now.wMinute, now.wSecond);
}

HandleHolder OpenForWriting(const std::wstring& path, DWORD disposition) {
  return HandleHolder(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
}

/// Leaves the file position at the end of a file that has its byte-order mark and room to grow.
bool PrepareForAppending(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return false;
  if (size.QuadPart == 0) return WriteAll(file, RecordBytes(kByteOrderMark));
  if (size.QuadPart <= kMaxLogBytes) return SetFilePointerEx(file, {}, nullptr, FILE_END);

  size.QuadPart = sizeof(kByteOrderMark);
  return SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

void CloseDebugLog() {
  MemScanLogDebug(L"---[  END TRACE LOG  ]---");
  g_memScanDebugLog.Close();
}

}  // namespace

CMemScanTraceLog g_memScanErrorLog;
CMemScanTraceLog g_memScanDebugLog;

bool CMemScanTraceLog::Open(const std::wstring& path, const Rc4Key& key) {
  const std::lock_guard lock(lock_);
  if (file_) return true;
  if (path.size() >= MAX_PATH) return false;

  HandleHolder file = OpenForWriting(path, CREATE_NEW);
  if (!file) file = OpenForWriting(path, OPEN_EXISTING);
  if (!file || !PrepareForAppending(file.Get())) return false;

  file_ = std::move(file);
  key_ = key;
  markerPending_ = true;
  return true;
}

void CMemScanTraceLog::Close() {
  const std::lock_guard lock(lock_);
  file_.Reset();
}

bool CMemScanTraceLog::BeginSegment() {
  cipher_.SetKey(key_);
  return WriteAll(file_.Get(), RecordBytes(kSegmentMarker));
}

uint32_t CMemScanTraceLog::WriteLine(std::wstring_view message) {
  const SYSTEMTIME now = CurrentUtcTime();
  std::wstring line = FormatWideString(L"%04u-%02u-%02u %02u:%02u:%02u.%03u (%x): ", now.wYear,
                                       now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond,
                                       now.wMilliseconds, GetCurrentThreadId());
  line.append(message).append(L"\r\n");
  const std::span<std::byte> bytes = std::as_writable_bytes(std::span(line));

  const std::lock_guard lock(lock_);
  if (!file_ || (markerPending_ && !BeginSegment())) return 0;
  cipher_.Apply(bytes);
  // After a failed write no reader knows where the key stream stands, so a new segment must begin.
  markerPending_ = !WriteAll(file_.Get(), bytes);
  if (markerPending_) return 0;
  FlushFileBuffers(file_.Get());
  return bytes.size();
}

void OpenMemScanLogs() {
  const Rc4Key key = ReadLogKey();
  if (!g_memScanErrorLog.Open(kErrorLogPath, key)) {
    std::fputs("[VQMEM] Failed to open error log\n", stdout);
    return;
  }
  if (!IsDebugLogEnabled()) {
    CloseDebugLog();
    return;
  }
  if (!g_memScanDebugLog.Open(DebugLogPath(), key)) {
    std::fputs("[VQMEM] Failed to open log - file open failed\n", stdout);
    return;
  }
  MemScanLogDebug(L"---[ BEGIN TRACE LOG ]---");
}

void CloseMemScanLogs() {
  g_memScanErrorLog.Close();
  CloseDebugLog();
}

}  // namespace vqsm
