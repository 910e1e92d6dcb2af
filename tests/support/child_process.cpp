#include "support/child_process.h"

#include <windows.h>

#include <atomic>

#include "support/owned_handle.h"
#include "support/test_folder.h"

namespace vqsm::test {
namespace {

/// The C run time halves the backslashes before a quote, and only those.
std::wstring Quote(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t character : argument) {
    if (character == L'"') quoted.append(backslashes + 1, L'\\');
    backslashes = character == L'\\' ? backslashes + 1 : 0;
    quoted += character;
  }
  return quoted.append(backslashes, L'\\') + L'"';
}

/// Takes one of a child's streams. A file, unlike a pipe, never fills and needs no reader; it lies
/// beside the test's folder because the child may be scanning that.
class Capture {
 public:
  Capture() {
    static std::atomic<unsigned> count;
    path_ = TestFolder() + L".capture" + std::to_wstring(++count);
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              &inherited, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW");
    file_.reset(file);
  }

  HANDLE Handle() const { return file_.get(); }
  std::string Bytes() const { return ReadTestFile(path_); }

 private:
  std::wstring path_;
  OwnedHandle file_;
};

}  // namespace

ChildResult RunProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                       const std::wstring& folder) {
  std::wstring commandLine = Quote(program);
  for (const std::wstring& argument : arguments) commandLine += L' ' + Quote(argument);

  const Capture output;
  const Capture errors;
  STARTUPINFOW startup{.cb = sizeof(startup),
                       .dwFlags = STARTF_USESTDHANDLES,
                       .hStdOutput = output.Handle(),
                       .hStdError = errors.Handle()};
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      folder.empty() ? nullptr : folder.c_str(), &startup, &started)) {
    ThrowLastError("CreateProcessW");
  }
  const OwnedHandle process(started.hProcess);
  const OwnedHandle thread(started.hThread);

  DWORD exitCode = 0;
  WaitForSingleObject(process.get(), INFINITE);
  if (!GetExitCodeProcess(process.get(), &exitCode)) ThrowLastError("GetExitCodeProcess");
  return {exitCode, output.Bytes(), errors.Bytes()};
}

}  // namespace vqsm::test
