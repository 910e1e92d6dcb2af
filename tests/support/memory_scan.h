/// What tests of memory scanning need: a process to scan, a reader of the trace logs, and the end
/// of the server's surrogate. The registration and the surrogate are the machine's, so such tests
/// belong in a `Serial` suite.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/owned_handle.h"

namespace vqsm::test {

/// "marker_process.exe", running until the object is destroyed. The marker, a word of letters and
/// digits, is in its memory exactly once: at the end of a read-only page of private memory, behind
/// which lies a page that is only reserved.
class MarkerProcess {
 public:
  static constexpr uint32_t kPageSize = 4096;

  explicit MarkerProcess(std::string_view marker);
  ~MarkerProcess();

  uint32_t Id() const { return id_; }
  uint32_t PageAddress() const { return pageAddress_; }

 private:
  OwnedHandle process_;
  OwnedHandle input_;
  uint32_t id_ = 0;
  uint32_t pageAddress_ = 0;
};

/// Ends the surrogates that have this very file loaded, and gives their number. Wine's never end by
/// themselves, and one that stayed would answer the next test.
int EndSurrogatesOf(const std::wstring& serverDll);

inline constexpr std::string_view kDefaultTraceLogKey =
    "\x5B\xC1\x0E\x97\x3A\xF4\x68\x2D\xB3\x7C\xE9\x41\x86\x1F\xD2\xA5";

/// The text of each segment of a trace log, deciphered by the system's own RC4. Throws when the
/// file does not begin with the byte-order mark, or goes on without a marker.
std::vector<std::wstring> ReadTraceSegments(const std::wstring& path,
                                            std::string_view key = kDefaultTraceLogKey);

/// The lines of all segments without their time and thread. Throws when a line lacks those.
std::vector<std::wstring> ReadTraceMessages(const std::wstring& path,
                                            std::string_view key = kDefaultTraceLogKey);

}  // namespace vqsm::test
