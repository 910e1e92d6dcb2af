/*
 * Gives each test a scratch folder of its own, and helpers that read, write and create files and
 * throw with the last Windows error when they fail. A listener added by ProvideTestFolders sets
 * the shared current folder when a test starts and removes it when the test has passed. It also
 * puts the path into an environment variable, from which a death test's child, which gets no
 * listener, takes it. Paths go to Windows through Literal, whose prefix turns off the usual path
 * parsing.
 */
#include "support/test_folder.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "support/owned_handle.h"

namespace vqsm::test {
namespace {

/// Set by the test runner, which also removes what a test still had open at its end.
constexpr wchar_t kRootVariable[] = L"VQSM_TEST_ROOT";
/// Hands the folder to a death test's child.
constexpr wchar_t kFolderVariable[] = L"VQSM_TEST_FOLDER";
constexpr std::wstring_view kLiteralPrefix = L"\\\\?\\";
constexpr DWORD kLongestPath = 32767;

std::wstring Join(std::wstring_view folder, std::wstring_view name) {
  std::wstring path(folder);
  if (!name.empty()) path.append(L"\\").append(name);
  std::ranges::replace(path, L'/', L'\\');
  return path;
}

// Without a backslash rfind gives npos and the whole path comes back, so callers that recurse must
// check for one first.
std::wstring_view Parent(std::wstring_view path) { return path.substr(0, path.rfind(L'\\')); }

std::wstring Literal(std::wstring_view path) {
  const bool hasDrive = path.size() > 2 && path[1] == L':';
  // The empty name makes Join only turn the slashes, which Windows does not do behind the prefix:
  // C:/a/b becomes \\?\C:\a\b. A path that already has the prefix has no colon at index 1 and is
  // left as it is, so Literal may be applied twice.
  return Join(std::wstring(hasDrive ? kLiteralPrefix : L"").append(path), {});
}

std::wstring Variable(const wchar_t* name) {
  std::wstring value(kLongestPath, L'\0');
  // The call returns the length without the terminator, or 0 for a variable that is not set, which
  // gives an empty string.
  value.resize(GetEnvironmentVariableW(name, value.data(), kLongestPath));
  return value;
}

std::wstring BuildPath(std::wstring_view name) { return Join(Parent(TestBinaryPath()), name); }

[[noreturn]] void ThrowFileError(const char* what, std::wstring_view path) {
  const std::error_code error(static_cast<int>(GetLastError()), std::system_category());
  throw std::filesystem::filesystem_error(what, path, error);
}

OwnedHandle Open(std::wstring_view path, DWORD access, DWORD disposition) {
  HANDLE file = CreateFileW(Literal(path).c_str(), access,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) ThrowFileError("cannot open", path);
  return OwnedHandle(file);
}

void RemoveTree(const std::wstring& path);

void RemoveContents(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(Join(folder, L"*").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  const std::unique_ptr<void, decltype(&FindClose)> closer(search, &FindClose);
  do {
    const std::wstring_view name = entry.cFileName;
    // These two entries stand for the folder itself and its parent, not for anything in it.
    if (name != L"." && name != L"..") RemoveTree(Join(folder, name));
  } while (FindNextFileW(search, &entry));
}

/// Removes what it can, and never follows a link.
void RemoveTree(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return;
  // Windows refuses to delete a read-only file, so the attribute goes first.
  if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    RemoveContents(path);
    RemoveDirectoryW(path.c_str());
  } else {
    DeleteFileW(path.c_str());
  }
}

// Written only at a test's start or in ProvideTestFolders, and without a lock, so a thread that
// reads it must not outlive its test.
std::wstring& CurrentFolder() {
  static std::wstring folder;
  return folder;
}

// GoogleTest calls OnTestStart before it constructs the fixture and OnTestEnd after it has
// destroyed it, so a fixture's constructor and destructor can use the folder too.
class FolderKeeper : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    std::wstring root = Variable(kRootVariable);
    if (root.empty()) root = BuildPath(L"scratch");
    // Short, to leave a test most of MAX_PATH.
    CurrentFolder() = Join(
        root, L"t" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++started_));
    // Process ids are used again, so a folder that a failed test of an earlier run left behind may
    // have the same name, such as t1234-1.
    RemoveTree(Literal(CurrentFolder()));
    CreateTestFolders(CurrentFolder());
    SetEnvironmentVariableW(kFolderVariable, CurrentFolder().c_str());
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    if (!test.result()->Failed()) RemoveTree(Literal(CurrentFolder()));
  }

  unsigned started_ = 0;
};

}  // namespace

std::wstring TestFolder() { return CurrentFolder(); }

void WriteTestFile(std::wstring_view path, std::string_view bytes) {
  const std::wstring literal = Literal(path);
  // A bare file name has no folder to create.
  if (literal.find(L'\\') != std::wstring::npos) CreateTestFolders(Parent(literal));
  const OwnedHandle file = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), bytes.size(), &written, nullptr) ||
      written != bytes.size()) {
    ThrowFileError("cannot write", path);
  }
}

std::string ReadTestFile(std::wstring_view path) {
  const OwnedHandle file = Open(path, GENERIC_READ, OPEN_EXISTING);
  std::string bytes(GetFileSize(file.get(), nullptr), '\0');
  DWORD read = 0;
  if (!ReadFile(file.get(), bytes.data(), bytes.size(), &read, nullptr)) {
    ThrowFileError("cannot read", path);
  }
  bytes.resize(read);
  return bytes;
}

void CreateTestFolders(std::wstring_view path) {
  // The recursion ends at the first folder that exists, or at a drive, which in literal form is
  // \\?\C: and ends in a colon.
  if (path.ends_with(L':') || PathExists(path)) return;
  const std::wstring literal = Literal(path);
  if (literal.find(L'\\') != std::wstring::npos) CreateTestFolders(Parent(literal));
  // Another thread or process may have created the folder since PathExists looked.
  if (!CreateDirectoryW(literal.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    ThrowFileError("cannot create", path);
  }
}

bool PathExists(std::wstring_view path) {
  return GetFileAttributesW(Literal(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring CopyIntoFolder(std::wstring_view file, std::wstring_view folder,
                            std::wstring_view newName) {
  // For a bare name find_last_of gives npos, and adding 1 wraps to 0, so the whole name is kept.
  if (newName.empty()) newName = file.substr(file.find_last_of(L"\\/") + 1);
  std::wstring copy = Join(folder, newName);
  WriteTestFile(copy, ReadTestFile(file));
  return copy;
}

std::wstring DistPath(std::wstring_view name) { return Join(BuildPath(L"dist"), name); }

std::wstring TestBinaryPath(std::wstring_view name) {
  std::wstring program(kLongestPath, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), kLongestPath));
  return Join(Parent(program), name);
}

std::wstring SourcePath(std::wstring_view relative) { return Join(VQSM_SOURCE_DIR, relative); }

void ProvideTestFolders() {
  // GoogleTest runs the program again for a death test and sets this flag in the child. A listener
  // there would choose a new folder by the child's own process id.
  const bool isDeathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
  if (isDeathTestChild) {
    CurrentFolder() = Variable(kFolderVariable);
    return;
  }
  // The list of listeners takes ownership, hence release().
  testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<FolderKeeper>().release());
}

}  // namespace vqsm::test
