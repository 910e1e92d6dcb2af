#include "signature_engine/self_extractor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/archive_magic.h"

namespace signature_engine {
namespace {

// In a zip's end record.
constexpr size_t kDirectorySizeField = 12;
constexpr size_t kDirectoryOffsetField = 16;
// In an entry of its directory.
constexpr size_t kMemberOffsetField = 42;

/// Bytes beyond the end of the file count as 0.
uint32_t ReadWord(const HostFile& file, uint64_t offset) {
  uint32_t word = 0;
  const std::string bytes = file.Read(offset, sizeof(word));
  std::memcpy(&word, bytes.data(), bytes.size());
  return word;
}

std::optional<ByteRange> MembersBefore(const HostFile& file, uint64_t endRecord) {
  const uint32_t directorySize = ReadWord(file, endRecord + kDirectorySizeField);
  if (directorySize > endRecord) return std::nullopt;
  const uint64_t directory = endRecord - directorySize;
  // Else the file-access library finds no member either, and the file is scanned whole.
  if (file.Read(directory, magic::kZipRecord.size()) != magic::kZipRecord) return std::nullopt;
  // Offsets may count from the file's start or from the zip's; their difference is the same.
  const uint32_t length = ReadWord(file, endRecord + kDirectoryOffsetField) -
                          ReadWord(file, directory + kMemberOffsetField);
  if (length > directory || !magic::IsZip(file.Read(directory - length, sizeof(uint32_t)))) {
    return std::nullopt;
  }
  return ByteRange{directory - length, directory};
}

}  // namespace

std::optional<ByteRange> FindCarriedMembers(const HostFile& file) {
  const uint64_t size = file.Size();
  const auto tailSize = static_cast<size_t>(magic::ZipTailSize(size));
  const uint64_t tail = size - tailSize;
  const size_t endRecord = magic::FindZipEnd(file.Read(tail, tailSize));
  if (endRecord == std::string::npos) return std::nullopt;
  return MembersBefore(file, tail + endRecord);
}

}  // namespace signature_engine
