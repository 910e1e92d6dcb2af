/// Files for tests: a private folder for the running test, and the way to what the build made.
/// Any thread may call these. A function that cannot do its job throws, which fails the test.
#pragma once

#include <string>
#include <string_view>

namespace vqsm::test {

/// A folder, without a trailing backslash, that was empty when the running test began. A death
/// test's child gets the same one. It is removed when the test has passed.
std::wstring TestFolder();

/// Creates or replaces a file, and the folders that lead to it. The path is taken literally, so it
/// may be long, end in a dot or be a reserved name.
void WriteTestFile(std::wstring_view path, std::string_view bytes);

/// Reads a whole file, even while it is open for writing elsewhere.
std::string ReadTestFile(std::wstring_view path);

/// Creates a folder and those that lead to it.
void CreateTestFolders(std::wstring_view path);

bool PathExists(std::wstring_view path);

/// Copies a file into a folder, which is created if need be, and returns the copy's path.
std::wstring CopyIntoFolder(std::wstring_view file, std::wstring_view folder,
                            std::wstring_view newName = {});

/// A file of the distribution: the library, a stand-in, the console host. Without a name, the
/// folder.
std::wstring DistPath(std::wstring_view name = {});

/// A test DLL or test program. Without a name, their folder.
std::wstring TestBinaryPath(std::wstring_view name = {});

/// A file of the repository; either kind of slash will do.
std::wstring SourcePath(std::wstring_view relative);

/// Called once by `main`, after GoogleTest has read its flags.
void ProvideTestFolders();

}  // namespace vqsm::test
