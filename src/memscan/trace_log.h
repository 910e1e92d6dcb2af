/// The two trace logs of memory scanning, in the process's current directory: the error log, and a
/// debug log that a registry value switches on. Any thread may call everything here.
///
/// A log is a byte-order mark followed by segments. A segment is a plain marker followed by UTF-16
/// lines, enciphered with one RC4 key stream that starts at the marker.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "host/util/boundary.h"
#include "host/util/critical_section.h"
#include "host/util/handles.h"
#include "host/util/text.h"
#include "memscan/rc4.h"

namespace vqsm {

class CMemScanTraceLog {
 public:
  /// Appends to the file, which is created when missing. Does nothing while a file is open.
  bool Open(const std::wstring& path, const Rc4Key& key);
  void Close();

  /// Writes one line behind the time and the thread's id. Gives the line's bytes, or 0 when the log
  /// is closed or the line could not be written.
  template <typename... Args>
  uint32_t Print(const wchar_t* format, Args... args) noexcept {
    return AtBoundary(0u, [&] { return WriteLine(FormatWideString(format, args...)); });
  }

 private:
  uint32_t WriteLine(std::wstring_view message);
  bool BeginSegment();

  CriticalSection lock_;
  HandleHolder file_;
  Rc4Key key_{};
  Rc4State cipher_;
  bool markerPending_ = false;
};

extern CMemScanTraceLog g_memScanErrorLog;
extern CMemScanTraceLog g_memScanDebugLog;

/// Tells of a failure on the standard output, there being no log to tell.
void OpenMemScanLogs();
void CloseMemScanLogs();

template <typename... Args>
void MemScanLogError(const wchar_t* format, Args... args) {
  g_memScanErrorLog.Print(format, args...);
}

template <typename... Args>
void MemScanLogDebug(const wchar_t* format, Args... args) {
  g_memScanDebugLog.Print(format, args...);
}

}  // namespace vqsm
