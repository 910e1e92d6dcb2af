#include "support/memory_scan.h"

#include <tlhelp32.h>

#include <regex>
#include <stdexcept>

#include "support/import_patch.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

constexpr std::string_view kByteOrderMark = "\xFF\xFE";
constexpr std::string_view kSegmentMarker = "\xDD\xFF\xDD\xFF\x11\x22\x33\x44";

struct Pipe {
  Pipe() {
    HANDLE ends[2];
    if (!CreatePipe(&ends[0], &ends[1], nullptr, 0)) ThrowLastError("CreatePipe");
    read.reset(ends[0]);
    write.reset(ends[1]);
  }

  OwnedHandle read;
  OwnedHandle write;
};

HANDLE Inheritable(const OwnedHandle& handle) {
  SetHandleInformation(handle.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle.get();
}

bool HasModule(DWORD processId, const std::wstring& path) {
  const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId));
  MODULEENTRY32W module{.dwSize = sizeof(module)};
  for (BOOL more = Module32FirstW(snapshot.get(), &module); more;
       more = Module32NextW(snapshot.get(), &module)) {
    if (lstrcmpiW(module.szExePath, path.c_str()) == 0) return true;
  }
  return false;
}

std::wstring Decipher(std::string_view bytes, std::string_view key) {
  struct Buffer {
    DWORD length;
    DWORD capacity;
    const void* data;
  };
  std::wstring text((bytes.size() + 1) / sizeof(wchar_t), L'\0');
  bytes.copy(reinterpret_cast<char*>(text.data()), bytes.size());
  Buffer textBuffer{bytes.size(), bytes.size(), text.data()};
  const Buffer keyBuffer{key.size(), key.size(), key.data()};
  using SystemRc4 = LONG WINAPI(Buffer*, const Buffer*);
  RealFunction<SystemRc4>(L"advapi32", "SystemFunction032")(&textBuffer, &keyBuffer);
  return text;
}

}  // namespace

MarkerProcess::MarkerProcess(std::string_view marker) {
  Pipe input;
  Pipe output;
  STARTUPINFOW startup{.cb = sizeof(startup),
                       .dwFlags = STARTF_USESTDHANDLES,
                       .hStdInput = Inheritable(input.read),
                       .hStdOutput = Inheritable(output.write)};
  std::wstring command = L'"' + TestBinaryPath(L"marker_process.exe") + L"\" " +
                         std::wstring(marker.rbegin(), marker.rend());
  PROCESS_INFORMATION started;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                      nullptr, &startup, &started)) {
    ThrowLastError("CreateProcessW");
  }
  const OwnedHandle thread(started.hThread);
  process_.reset(started.hProcess);
  id_ = started.dwProcessId;
  input_ = std::move(input.write);

  output.write.reset();
  DWORD count = 0;
  if (!ReadFile(output.read.get(), &pageAddress_, sizeof(pageAddress_), &count, nullptr)) {
    ThrowLastError("ReadFile");
  }
}

MarkerProcess::~MarkerProcess() {
  input_.reset();
  WaitForSingleObject(process_.get(), INFINITE);
}

int EndSurrogatesOf(const std::wstring& serverDll) {
  int ended = 0;
  const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry{.dwSize = sizeof(entry)};
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (lstrcmpiW(entry.szExeFile, L"dllhost.exe") != 0) continue;
    if (!HasModule(entry.th32ProcessID, serverDll)) continue;
    const OwnedHandle process(
        OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
    if (!TerminateProcess(process.get(), 0)) continue;
    WaitForSingleObject(process.get(), INFINITE);
    ++ended;
  }
  return ended;
}

std::vector<std::wstring> ReadTraceSegments(const std::wstring& path, std::string_view key) {
  const std::string file = ReadTestFile(path);
  if (!file.starts_with(kByteOrderMark)) throw std::runtime_error("no byte-order mark");
  std::vector<std::wstring> segments;
  for (auto rest = std::string_view(file).substr(kByteOrderMark.size()); !rest.empty();) {
    if (!rest.starts_with(kSegmentMarker)) throw std::runtime_error("no segment marker");
    rest.remove_prefix(kSegmentMarker.size());
    const std::string_view segment = rest.substr(0, rest.find(kSegmentMarker));
    segments.push_back(Decipher(segment, key));
    rest.remove_prefix(segment.size());
  }
  return segments;
}

std::vector<std::wstring> ReadTraceMessages(const std::wstring& path, std::string_view key) {
  const std::wregex prefix(LR"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \([0-9a-f]+\): )");
  std::vector<std::wstring> messages;
  for (const std::wstring& segment : ReadTraceSegments(path, key)) {
    for (size_t start = 0, end = 0; start < segment.size(); start = end + 2) {
      end = segment.find(L"\r\n", start);
      const std::wstring line = segment.substr(start, end - start);
      std::wsmatch match;
      if (end == std::wstring::npos || !std::regex_search(line, match, prefix)) {
        throw std::runtime_error("a line of the trace log is malformed");
      }
      messages.push_back(match.suffix());
    }
  }
  return messages;
}

}  // namespace vqsm::test
