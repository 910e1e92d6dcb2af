#include "file_access/zip_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "common/archive_magic.h"
#include "file_access/names.h"
#include "file_access/zip_local_header.h"
#include "file_access/zip_member_data.h"
#include "file_access/zip_names.h"
#include "file_access/zip_other_methods.h"

namespace xio {
namespace {

/// Deflate codes a run of 258 bytes in no fewer than 2 bits, as zlib tells.
constexpr uint64_t kLargestDeflateRatio = 1032;
/// Of the records kept to find what the directory leaves out: 32 MiB of them. Beyond, a zip of
/// tens of millions of members would exhaust the process.
constexpr size_t kMostKeptRecords = size_t{1} << 20;

uint64_t MostUnpacked(const ZipMemberData& data) {
  if (data.method == kZipStored) return data.compressedSize;
  uint64_t most = 0;
  if (__builtin_mul_overflow(data.compressedSize, kLargestDeflateRatio, &most)) return UINT64_MAX;
  return most;
}

/// Stored data, or data of a method that is not read here, counts as something, as does data that
/// cannot be read.
bool DataUnpackToNothing(File& zip, const ZipMemberData& data) {
  if (data.method != kZipDeflated) return false;
  ZipMemberReader reader(zip, data);
  std::byte probe{};
  size_t read = 0;
  return reader.Read(std::span(&probe, 1), read) == kOk && read == 0;
}

}  // namespace

ZipReader::ZipReader(File& file, Unpacking& unpacking, std::string defaultName)
    : file_(file),
      unpacking_(unpacking),
      defaultName_(std::move(defaultName)),
      directory_(ZipDirectory::Find(file)),
      streamedSearch_(directory_ ? directory_->Begin() : 0) {
  // A zip begins with a member's local header, so a directory that names none leaves out what the
  // zip holds.
  if (directory_ && !directory_->AtEnd()) {
    ReadRecord();
  } else {
    current_ = UnreadableRest(VQSM_XIO_ERROR_DAMAGED);
    endChecked_ = true;
  }
}

std::optional<std::pair<uint64_t, uint64_t>> ZipReader::Span() const {
  if (!directory_) return std::nullopt;
  return std::pair(directory_->ZipOffset(), directory_->End());
}

const Member* ZipReader::Current() const {
  if (front_) return front_->Current();
  return current_ ? &*current_ : nullptr;
}

void ZipReader::Advance() {
  if (front_) {
    front_->Advance();
    return SkipNamed();
  }
  if (!current_ || !directory_) return current_.reset();
  ReadRecord();
}

void ZipReader::ReadRecord() {
  current_.reset();
  entry_.reset();
  reached_.reset();
  if (directory_->AtEnd()) {
    if (!std::exchange(endChecked_, true)) TakeLeftOut();
    return;
  }
  entry_ = directory_->Next();
  if (!entry_) {
    current_ = UnreadableRest(VQSM_XIO_ERROR_DAMAGED);
    endChecked_ = true;
    return;
  }
  ++records_;
  if (entry_->whole) {
    keptAll_ = keptAll_ && named_.size() < kMostKeptRecords;
    if (keptAll_) named_.push_back({entry_->localHeaderOffset, entry_->compressedSize});
  }
  current_ = Describe(*entry_);
}

void ZipReader::TakeLeftOut() {
  if (!keptAll_) {
    current_ = UnreadableRest(VQSM_XIO_ERROR_TOO_LARGE);
    return;
  }
  if (!LeavesMembersOut()) return;
  if (!BeginsZip()) {
    current_ = UnreadableRest(VQSM_XIO_ERROR_DAMAGED);
    return;
  }
  namedData_.reserve(named_.size());
  for (const Extent& member : named_) {
    if (member.dataOffset) {
      namedData_.push_back(*member.dataOffset);
    } else if (const auto header = ReadZipLocalHeader(file_, member.offset)) {
      namedData_.push_back(header->dataOffset);
    }
  }
  std::ranges::sort(namedData_);
  front_ =
      std::make_unique<ArchiveReader>(file_, Format::ZipWithoutDirectory, unpacking_, defaultName_);
  SkipNamed();
}

bool ZipReader::BeginsZip() const {
  // Here, where the directory names members, a mark alone begins the zip as a reader of it as a
  // stream takes it.
  std::string head(sizeof(uint32_t), '\0');
  const auto got = file_.ReadAt(0, std::as_writable_bytes(std::span(head)));
  head.resize(got.value_or(0));
  return magic::IsZip(head) || magic::BeginsWithZipMark(head);
}

void ZipReader::SkipNamed() {
  // The reader ends where it meets a directory, as a reader of the zip as a stream does.
  for (;;) {
    if (!front_->Current() || front_->MetEnd()) return front_.reset();
    const std::optional<uint64_t> data = front_->DataOffset();
    if (!data || !std::ranges::binary_search(namedData_, *data)) return;
    front_->Advance();
  }
}

bool ZipReader::LeavesMembersOut() {
  std::ranges::sort(named_, {}, &Extent::offset);
  // A zip begins with a member, or a mark before one, unless it is carried by a file of another
  // kind.
  const bool beginsFile = named_.empty() || BeginsZip();
  uint64_t accounted = beginsFile ? 0 : named_.front().offset;
  for (const Extent& member : named_) {
    if (HoldsLocalHeader(accounted, member.offset)) return true;
    accounted = std::max(accounted, DataEnd(member).value_or(member.offset));
  }
  return HoldsLocalHeader(accounted, directory_->Begin());
}

std::optional<uint64_t> ZipReader::DataEnd(const Extent& member) const {
  std::optional<uint64_t> dataOffset = member.dataOffset;
  if (!dataOffset) {
    const auto header = ReadZipLocalHeader(file_, member.offset);
    if (!header) return std::nullopt;
    dataOffset = header->dataOffset;
  }
  uint64_t end = 0;
  return __builtin_add_overflow(*dataOffset, member.compressedSize, &end) ? UINT64_MAX : end;
}

bool ZipReader::HoldsLocalHeader(uint64_t begin, uint64_t end) const {
  // A header may begin in fewer bytes than it takes, and run on into the next member's, which a
  // reader of the zip as a stream reads all the same.
  const auto signature = std::bit_cast<std::array<std::byte, 4>>(kZipLocalHeaderSignature);
  if (end <= begin || end - begin < signature.size()) return false;
  std::vector<std::byte> piece(kInputSize);
  for (uint64_t at = begin; end - at >= signature.size();) {
    const auto room = std::span(piece).first(std::min<uint64_t>(piece.size(), end - at));
    const auto got = file_.ReadAt(at, room);
    if (!got || *got < signature.size()) return false;
    const auto bytes = room.first(*got);
    for (auto rest = bytes;;) {
      const auto found = std::ranges::search(rest, signature);
      if (found.empty()) break;
      if (ReadZipLocalHeader(file_, at + (found.begin() - bytes.begin()))) return true;
      rest = std::span(found.begin() + 1, bytes.end());
    }
    // The next piece begins with what may be the first bytes of a signature.
    at += *got - (signature.size() - 1);
  }
  return false;
}

Member ZipReader::Describe(const ZipEntry& entry) {
  // A name is opened as a string of C, which its first NUL ends.
  std::wstring path = DecodeZipName(entry.name.substr(0, entry.name.find('\0')), entry.flags);
  std::ranges::replace(path, L'/', L'\\');

  Member member{.size = entry.size, .error = ZipRefusal(entry)};
  if (!entry.IsFile()) {
    // unzip writes such a member out as a file when it holds data, whatever its record says. A
    // folder that a stream wrote may hold the deflated form of nothing, which only unpacking tells
    // from data that its record calls empty.
    const bool saysData = entry.size != 0 || entry.crc != 0;
    member.hasContent =
        saysData || (entry.compressedSize != 0 && !UnpacksToNothing(entry)) || StreamedData(entry);
    // A folder's name ends in a separator, which the file that unzip writes does not.
    while (member.hasContent && path.ends_with(L'\\')) path.pop_back();
  }
  const UINT codePage = unpacking_.codePage;
  member.name = Fit(path.empty() ? defaultName_ : Narrow(path, codePage), VQSM_XIO_MEMBER_NAME_SIZE,
                    codePage);
  return member;
}

/// A reader of the zip as a stream passes over the data of a member whose local header names a
/// folder, ending in a separator, as its record does, but writes out a file where only the record
/// does. Where no record of sizes ends stored data as it should, such a reader fails them.
bool ZipReader::StreamedData(const ZipEntry& entry) {
  if (entry.compressedSize != 0) return false;
  const bool namesFolder = entry.name.ends_with('/');
  const std::optional<ZipMemberData> data = ReachData();
  // Where no local header stands where the record says, such a reader finds the member's elsewhere.
  if (!data) return !namesFolder;
  if (namesFolder && data->localFolder) return false;
  return data->compressedSize != 0 || !data->headerAgrees ||
         (data->deflateReach != 0 && !DataUnpackToNothing(file_, *data));
}

bool ZipReader::UnpacksToNothing(const ZipEntry& entry) const {
  if (entry.method != kZipDeflated) return false;
  const std::optional<ZipMemberData> data = LocateZipMemberData(file_, entry);
  return data && DataUnpackToNothing(file_, *data);
}

const Member& ZipReader::Unpack() {
  if (front_) return front_->Unpack();
  if (entry_ && !IsReadByZipMemberReader(entry_->method)) {
    if (!current_->content && current_->error == kOk) UnpackByLibarchive();
    return *current_;
  }
  UnpackOnce(*current_, unpacking_, [this](Content& content) { return ReadContent(content); });
  return *current_;
}

std::optional<ZipMemberData> ZipReader::LocateData() {
  std::optional<ZipMemberData> data = LocateZipMemberData(file_, *entry_);
  if (data && entry_->whole && keptAll_) named_.back().dataOffset = data->offset;
  return data;
}

std::optional<ZipMemberData> ZipReader::ReachData() {
  if (reached_) return reached_;
  reached_ = LocateData();
  if (reached_) ReachAsStreamed(file_, *reached_, directory_->Begin(), streamedSearch_);
  return reached_;
}

void ZipReader::UnpackByLibarchive() {
  const std::optional<ZipMemberData> data = LocateData();
  if (!data) {
    current_->error = VQSM_XIO_ERROR_DAMAGED;
    return;
  }
  UnpackOtherMethod(file_, *entry_, *data, unpacking_, *current_);
}

Error ZipReader::ReadContent(Content& content) {
  const std::optional<ZipMemberData> data = ReachData();
  if (!data) return VQSM_XIO_ERROR_DAMAGED;
  ZipMemberReader reader(file_, *data);
  // Data unpacks to no more than its method allows, whatever the record says.
  const uint64_t size = std::min(data->size, MostUnpacked(*data));
  return FillContent(content, unpacking_, size, [&](std::span<std::byte> room, size_t& read) {
    return reader.Read(room, read);
  });
}

}  // namespace xio
