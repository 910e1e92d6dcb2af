/// The named data streams of a file. Each listing owns its data, so any thread may make one.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace vqsm {

enum class StreamListing { Found = 0, NotBound = 1, NoMore = 3, Failed = 4 };

/// The system's records of one file's streams, and how far they were read.
struct FileStreamList {
  std::vector<std::byte> records;
  size_t next = 0;
};

/// With `Found`, `name` is a colon and the stream's name, ready to be appended to the file's path.
StreamListing QueryFirstNamedFileStream(HANDLE file, FileStreamList& list, std::wstring& name);
/// `Found` or `NoMore`. A record that does not lie inside the list ends it.
StreamListing NextNamedFileStream(FileStreamList& list, std::wstring& name);

}  // namespace vqsm
