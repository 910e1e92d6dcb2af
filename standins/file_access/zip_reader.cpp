#include "file_access/zip_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "file_access/names.h"
#include "file_access/zip_local_header.h"
#include "file_access/zip_member_data.h"
#include "file_access/zip_names.h"

namespace xio {
namespace {

/// Deflate codes a run of 258 bytes in no fewer than 2 bits, as zlib tells.
constexpr uint64_t kLargestDeflateRatio = 1032;

uint64_t MostUnpacked(const ZipMemberData& data) {
  if (data.method == kZipStored) return data.compressedSize;
  uint64_t most = 0;
  if (__builtin_mul_overflow(data.compressedSize, kLargestDeflateRatio, &most)) return UINT64_MAX;
  return most;
}

}  // namespace

ZipReader::ZipReader(File& file, Unpacking& unpacking, std::string defaultName)
    : file_(file),
      unpacking_(unpacking),
      defaultName_(std::move(defaultName)),
      directory_(ZipDirectory::Find(file)) {
  // A zip begins with a member's local header, so a directory that names none leaves out what the
  // zip holds.
  if (directory_ && !directory_->AtEnd()) {
    ReadRecord();
  } else {
    current_ = UnreadableRest(VQSM_XIO_ERROR_DAMAGED);
  }
}

std::optional<uint64_t> ZipReader::DirectoryOffset() const {
  return directory_ ? std::optional(directory_->Offset()) : std::nullopt;
}

void ZipReader::Advance() {
  if (!current_ || !directory_) return current_.reset();
  ReadRecord();
}

void ZipReader::ReadRecord() {
  current_.reset();
  entry_.reset();
  if (directory_->AtEnd()) return;
  entry_ = directory_->Next();
  if (!entry_) {
    current_ = UnreadableRest(VQSM_XIO_ERROR_DAMAGED);
    return;
  }
  ++records_;
  current_ = Describe(*entry_);
}

Member ZipReader::Describe(const ZipEntry& entry) const {
  // A name is opened as a string of C, which its first NUL ends.
  std::wstring path = DecodeZipName(entry.name.substr(0, entry.name.find('\0')), entry.flags);
  std::ranges::replace(path, L'/', L'\\');

  Member member{.size = entry.size, .error = ZipRefusal(entry)};
  if (!entry.IsFile()) {
    // unzip writes such a member out as a file when it holds data, whatever its record says. A
    // folder that a stream wrote may hold the deflated form of nothing, which only unpacking tells
    // from data that its record calls empty.
    const bool saysData = entry.size != 0 || entry.crc != 0;
    member.hasContent = saysData || (entry.compressedSize != 0 && !UnpacksToNothing(entry));
    // A folder's name ends in a separator, which the file that unzip writes does not.
    while (member.hasContent && path.ends_with(L'\\')) path.pop_back();
  }
  const UINT codePage = unpacking_.codePage;
  member.name = Fit(path.empty() ? defaultName_ : Narrow(path, codePage), VQSM_XIO_MEMBER_NAME_SIZE,
                    codePage);
  return member;
}

/// Stored data, or data of a method that is not read here, counts as something.
bool ZipReader::UnpacksToNothing(const ZipEntry& entry) const {
  if (entry.method != kZipDeflated) return false;
  const std::optional<ZipMemberData> data = LocateZipMemberData(file_, entry);
  if (!data) return false;
  ZipMemberReader reader(file_, *data);
  std::byte probe{};
  size_t read = 0;
  return reader.Read(std::span(&probe, 1), read) == kOk && read == 0;
}

const Member& ZipReader::Unpack() {
  UnpackOnce(*current_, unpacking_, [this](Content& content) { return ReadContent(content); });
  return *current_;
}

Error ZipReader::ReadContent(Content& content) {
  const std::optional<ZipMemberData> data = LocateZipMemberData(file_, *entry_);
  if (!data) return VQSM_XIO_ERROR_DAMAGED;
  ZipMemberReader reader(file_, *data);
  // Data unpacks to no more than its method allows, whatever the record says.
  const uint64_t size = std::min(data->size, MostUnpacked(*data));
  return FillContent(content, unpacking_, size, [&](std::span<std::byte> room, size_t& read) {
    return reader.Read(room, read);
  });
}

}  // namespace xio
