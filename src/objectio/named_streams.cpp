#include "objectio/named_streams.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <utility>

#include "host/util/native_api.h"
#include "host/util/record_bytes.h"

namespace vqsm {
namespace {

constexpr ULONG kFileStreamInformation = 22;
constexpr auto kStatusLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr auto kStatusBufferOverflow = static_cast<LONG>(0x80000005);

constexpr size_t kFirstListSize = 2048;
/// Far beyond what a file system can hold; it stops one that never finds the buffer large enough.
constexpr size_t kLargestListSize = 0x1000000;

/// Followed by the name, ":name:$DATA".
struct StreamRecord {
  uint32_t nextOffset;  ///< From this record; 0 for the last.
  uint32_t nameBytes;
  int64_t size;
  int64_t allocationSize;
};
static_assert(sizeof(StreamRecord) == 24);

/// The name of the list's next record, which is passed; none at the end.
std::optional<std::wstring> TakeRecord(FileStreamList& list) {
  const auto rest = std::span(list.records).subspan(list.next);
  list.next = list.records.size();
  const auto record = PeekRecord<StreamRecord>(rest);
  if (!record) return std::nullopt;
  const auto text = rest.subspan(sizeof(StreamRecord));
  if (record->nameBytes == 0 || record->nameBytes > text.size()) return std::nullopt;
  if (record->nextOffset != 0 && record->nextOffset < rest.size()) {
    list.next -= rest.size() - record->nextOffset;
  }

  std::wstring name(record->nameBytes / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), text.data(), name.size() * sizeof(wchar_t));
  return name;
}

}  // namespace

StreamListing QueryFirstNamedFileStream(HANDLE file, FileStreamList& list, std::wstring& name) {
  list = {};
  const auto query = GetNtQueryInformationFile();
  if (!query) return StreamListing::NotBound;

  for (size_t size = kFirstListSize; size <= kLargestListSize; size *= 2) {
    std::vector<std::byte> records(size);
    NtIoStatusBlock ioStatus{};
    const LONG status = query(file, &ioStatus, records.data(), size, kFileStreamInformation);
    if (status == kStatusLengthMismatch || status == kStatusBufferOverflow) continue;
    if (status != 0) break;
    list.records = std::move(records);
    return NextNamedFileStream(list, name);
  }
  return StreamListing::Failed;
}

StreamListing NextNamedFileStream(FileStreamList& list, std::wstring& name) {
  while (const auto fullName = TakeRecord(list)) {
    std::wstring stream = fullName->substr(0, fullName->find(L':', 1));
    // Without its colon, a name would lead to another file.
    if (stream.size() < 2 || stream.front() != L':') continue;
    name = std::move(stream);
    return StreamListing::Found;
  }
  return StreamListing::NoMore;
}

}  // namespace vqsm
