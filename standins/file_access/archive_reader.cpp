#include "file_access/archive_reader.h"

#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <utility>

#include "common/archive_magic.h"
#include "file_access/filter_stream.h"
#include "file_access/gzip_stream.h"
#include "file_access/names.h"
#include "file_access/tar_headers.h"
#include "file_access/zip_data_descriptor.h"
#include "file_access/zip_directory.h"
#include "file_access/zip_local_header.h"
#include "file_access/zip_names.h"

namespace xio {
namespace {

bool IsCompressedTar(Format format) {
  return format == Format::GzippedTar || format == Format::PackedTar;
}
bool IsCompressed(Format format) {
  return format == Format::Gzip || format == Format::Packed || IsCompressedTar(format);
}
bool IsTar(Format format) { return format == Format::Tar || IsCompressedTar(format); }

/// libarchive looks this far past the data of a zip member whose sizes follow it, room for the
/// longest descriptor, as a zip's directory always comes after the last one.
constexpr uint64_t kDescriptorLookAhead = 24;

/// zlib takes no bytes at a null address for a request of the CRC to begin with.
uint32_t Crc(uint32_t crc, std::span<const std::byte> bytes) {
  if (bytes.empty()) return crc;
  return crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size());
}

bool HasLinkTarget(archive_entry* entry) {
  const wchar_t* wide = archive_entry_symlink_w(entry);
  const char* narrow = archive_entry_symlink(entry);
  return (wide && *wide) || (narrow && *narrow);
}

/// libarchive leaves out of the entry's map what lies beyond the member's size, or goes back.
std::optional<uint64_t> MappedData(archive_entry* entry) {
  if (archive_entry_sparse_reset(entry) == 0) return std::nullopt;
  uint64_t mapped = 0;
  la_int64_t offset = 0;
  la_int64_t length = 0;
  while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK) mapped += length;
  return mapped;
}

/// Solaris tar gives an access list a header of its own before the member's, whose data GNU tar
/// writes out as a file.
bool HasAccessList(archive_entry* entry) {
  return archive_entry_acl_count(entry,
                                 ARCHIVE_ENTRY_ACL_TYPE_ACCESS | ARCHIVE_ENTRY_ACL_TYPE_NFS4) > 0;
}

/// Only the one format is enabled, so that each layer of a nested container is met by itself.
/// libarchive reads what a compressed file unpacks to from an `UnpackedStream`, not the file
/// itself.
void SelectFormat(archive* handle, Format format) {
  if (format == Format::Gzip || format == Format::Packed) {
    archive_read_set_format(handle, ARCHIVE_FORMAT_RAW);
  }
  if (format == Format::ZipWithoutDirectory) {
    archive_read_support_format_zip_streamable(handle);
    ReadZipNamesInCodePage437(handle);
  }
  if (IsTar(format)) archive_read_support_format_tar(handle);
}

}  // namespace

ArchiveReader::ArchiveReader(File& file, Format format, Unpacking& unpacking,
                             std::string defaultName)
    : file_(file),
      format_(format),
      unpacking_(unpacking),
      defaultName_(std::move(defaultName)),
      input_(kInputSize),
      archive_(archive_read_new()) {
  if (Open()) {
    ReadHeader();
  } else {
    EndWith(VQSM_XIO_ERROR_DAMAGED);
  }
}

bool ArchiveReader::Open() {
  if (!archive_ || file_.GetSize(fileSize_) != kOk) return false;
  SelectFormat(archive_.get(), format_);
  archive_read_set_read_callback(archive_.get(), OnRead);
  if (IsCompressed(format_)) {
    // Unpacked bytes can only be read in their order, and each of them is read for the checks.
    const bool gzipped = format_ == Format::Gzip || format_ == Format::GzippedTar;
    unpacked_ = gzipped ? std::unique_ptr<UnpackedStream>(std::make_unique<GzipStream>(file_))
                        : std::make_unique<FilterStream>(file_);
  } else {
    archive_read_set_seek_callback(archive_.get(), OnSeek);
    archive_read_set_skip_callback(archive_.get(), OnSkip);
  }
  archive_read_set_callback_data(archive_.get(), this);
  return archive_read_open1(archive_.get()) == ARCHIVE_OK;
}

la_ssize_t ArchiveReader::OnRead(archive* /*handle*/, void* self, const void** data) {
  auto& reader = *static_cast<ArchiveReader*>(self);
  if (reader.unpacked_) {
    std::span<const std::byte> bytes;
    if (reader.unpacked_->Read(bytes) != kOk) return ARCHIVE_FATAL;
    if (IsCompressedTar(reader.format_)) reader.KeepRecent(bytes);
    if (reader.countsUnpacking_) {
      reader.unpackedTooMuch_ = bytes.size() >= reader.unpacking_.allowance;
      if (reader.unpackedTooMuch_) return ARCHIVE_FATAL;
      reader.unpacking_.allowance -= bytes.size();
    }
    *data = bytes.data();
    return static_cast<la_ssize_t>(bytes.size());
  }
  *data = reader.input_.data();
  reader.inputSize_ = 0;
  if (reader.offset_ >= reader.fileSize_) return 0;
  const auto read = reader.file_.ReadAt(reader.offset_, reader.input_);
  if (!read) return ARCHIVE_FATAL;
  reader.inputAt_ = reader.offset_;
  reader.inputSize_ = *read;
  reader.offset_ += *read;
  return static_cast<la_ssize_t>(*read);
}

la_int64_t ArchiveReader::OnSeek(archive* /*handle*/, void* self, la_int64_t offset, int whence) {
  auto& reader = *static_cast<ArchiveReader*>(self);
  uint64_t base = 0;
  if (whence == SEEK_CUR) base = reader.offset_;
  if (whence == SEEK_END) base = reader.fileSize_;
  la_int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return ARCHIVE_FATAL;
  reader.offset_ = target;
  return target;
}

// Never skips beyond the end: libarchive notices a truncation only by reading.
la_int64_t ArchiveReader::OnSkip(archive* /*handle*/, void* self, la_int64_t count) {
  auto& reader = *static_cast<ArchiveReader*>(self);
  const uint64_t rest = reader.fileSize_ - std::min(reader.offset_, reader.fileSize_);
  const uint64_t skipped = std::min<uint64_t>(count, rest);
  reader.offset_ += skipped;
  return static_cast<la_int64_t>(skipped);
}

void ArchiveReader::Advance() {
  // Nothing can follow a member that ran into the end of a zip cut where its directory begins.
  if (std::exchange(readPastFailure_, false)) return EndWith(VQSM_XIO_ERROR_TRUNCATED);
  if (!queued_.empty()) {
    std::tie(current_, passedOver_) = std::move(queued_.front());
    queued_.pop_front();
    return;
  }
  if (stopped_ || !current_) return current_.reset();
  // To get past a member of a compressed tar, what it holds has to be unpacked all the same, and
  // is counted as it comes. A sparse member holds only the data that its map places.
  const bool skipsUnpacking = IsCompressedTar(format_) && !current_->content;
  if (skipsUnpacking && current_->mappedData.value_or(current_->size) >= unpacking_.allowance) {
    return EndWith(VQSM_XIO_ERROR_TOO_LARGE);
  }
  countsUnpacking_ = skipsUnpacking;
  ReadHeader();
  countsUnpacking_ = false;
}

void ArchiveReader::ReadHeader() {
  current_.reset();
  untypedData_.reset();
  passedOver_.reset();
  // libarchive tells where a header began only when it could read it, but it stands there once it
  // has passed over the data of the member before.
  if (IsTar(format_) && headers_ != 0) archive_read_data_skip(archive_.get());
  headerAt_ = std::max<la_int64_t>(archive_filter_bytes(archive_.get(), 0), 0);
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(archive_.get(), &entry);
  metEnd_ = status == ARCHIVE_EOF;
  if (status == ARCHIVE_OK || status == ARCHIVE_WARN) {
    headerAt_ = std::max<la_int64_t>(archive_read_header_position(archive_.get()), 0);
    ++headers_;
    dataAt_ = std::max<la_int64_t>(archive_filter_bytes(archive_.get(), 0), 0);
    current_ = Describe(entry);
    // A member's own header is all that most of them have.
    if (IsTar(format_) && dataAt_ - std::min(headerAt_, dataAt_) > magic::kTarHeaderSize) {
      QueuePassedOver(status == ARCHIVE_WARN || HasAccessList(entry));
    }
    return;
  }
  if (status != ARCHIVE_EOF) {
    EndWith(unpackedTooMuch_ ? VQSM_XIO_ERROR_TOO_LARGE : VQSM_XIO_ERROR_DAMAGED);
  } else if (!EndedProperly()) {
    EndWith(VQSM_XIO_ERROR_TRUNCATED);
  } else if (unpacked_) {
    // A compressed file's trailer may lie beyond a tar's end mark, and only the trailers show some
    // damage.
    const Error error = unpacked_->Finish(unpacking_.allowance);
    if (error != kOk) EndWith(error);
  }
  // libarchive may have failed, or found the end, after headers of members that it passed over.
  if (IsTar(format_)) {
    dataAt_ = unpacked_ ? recentAt_ + recent_.size() : fileSize_;
    stopped_ = true;
    QueuePassedOver(false);
  }
}

void ArchiveReader::KeepRecent(std::span<const std::byte> piece) {
  const size_t previous = recent_.size() - lastPieceSize_;
  recent_.erase(recent_.begin(), recent_.begin() + static_cast<ptrdiff_t>(previous));
  recentAt_ += previous;
  recent_.insert(recent_.end(), piece.begin(), piece.end());
  lastPieceSize_ = piece.size();
}

bool ArchiveReader::ReadBack(uint64_t offset, std::span<std::byte> bytes) const {
  const auto copy = [&](std::span<const std::byte> piece, uint64_t pieceAt) {
    if (offset < pieceAt || offset - pieceAt > piece.size() ||
        bytes.size() > piece.size() - (offset - pieceAt)) {
      return false;
    }
    std::ranges::copy(piece.subspan(offset - pieceAt, bytes.size()), bytes.begin());
    return true;
  };
  if (unpacked_) return copy(recent_, recentAt_);
  // Headers usually stand in what libarchive read last.
  return copy(std::span(input_).first(inputSize_), inputAt_) ||
         file_.ReadAt(offset, bytes) == bytes.size();
}

void ArchiveReader::QueuePassedOver(bool warned) {
  const auto passedOver = FindPassedOverMembers(
      headerAt_, dataAt_,
      [this](uint64_t offset, std::span<std::byte> bytes) { return ReadBack(offset, bytes); });
  std::vector<std::pair<Member, std::optional<PassedOverMember>>> found;
  if (!passedOver && warned) {
    // Such a member's data is out of reach, and so is what it holds.
    found.emplace_back(Member{.name = defaultName_, .error = VQSM_XIO_ERROR_DAMAGED}, std::nullopt);
  }
  for (const PassedOverMember& member : passedOver.value_or(std::vector<PassedOverMember>{})) {
    found.emplace_back(Member{.name = MemberName(member.name), .size = member.size}, member);
  }
  if (found.empty()) return;
  if (current_) queued_.emplace_back(std::move(*current_), std::nullopt);
  queued_.insert(queued_.begin(), std::make_move_iterator(found.begin() + 1),
                 std::make_move_iterator(found.end()));
  std::tie(current_, passedOver_) = std::move(found.front());
}

bool ArchiveReader::MayHold(uint64_t begin, uint64_t end) const {
  // What a compressed file holds may stand anywhere in the part of it read so far.
  if (unpacked_) return end <= unpacked_->End();
  return std::ranges::any_of(
      dataAtTail_, [&](const auto& data) { return data.first <= begin && end <= data.second; });
}

bool ArchiveReader::EndedProperly() const {
  if (format_ == Format::ZipWithoutDirectory) return false;
  // A tar cut inside a block or a member fails before. One that stops between two members, without
  // its end mark, is whole for GNU tar and libarchive alike, as is one that holds no member.
  if (IsTar(format_)) return true;
  return !FoundNothing();
}

/// libarchive decodes a zip's names itself; a tar's come with one character for each byte.
std::wstring ArchiveReader::StatedName(archive_entry* entry) const {
  const wchar_t* stated = archive_entry_pathname_w(entry);
  if (format_ != Format::ZipWithoutDirectory) return DecodeIfUtf8(stated ? stated : L"");
  if (stated) return stated;
  // libarchive drops a name that is marked as UTF-8 but is not; read here, its bad bytes become
  // replacement characters.
  const auto header = CurrentLocalHeader();
  return header ? DecodeZipName(header->name, header->fields.flags) : L"";
}

/// Where libarchive began to read the header of the current member of a zip without a directory,
/// if the data that it stood on after the header begins after it.
std::optional<ZipLocalHeader> ArchiveReader::CurrentLocalHeader() const {
  auto header = ReadZipLocalHeader(file_, headerAt_);
  if (!header || header->dataOffset != dataAt_) return std::nullopt;
  return header;
}

/// libarchive fails the last member of a zip without its directory where the sizes follow the
/// data and the zip ends within the bytes that it looks ahead for them. The member ends here as
/// libarchive ends any other: deflated data ends by itself, where libarchive stands, with its
/// descriptor right after it, signed or not; stored data ends at the first signed descriptor that
/// has the CRC of all the data before it. That descriptor's sizes must be the data's. `crc` and
/// `size` are those of the bytes that libarchive gave.
std::optional<ArchiveReader::DescribedEnd> ArchiveReader::EndByDescriptor(uint32_t crc,
                                                                          uint64_t size) const {
  if (format_ != Format::ZipWithoutDirectory) return std::nullopt;
  const uint64_t at = std::max<la_int64_t>(archive_filter_bytes(archive_.get(), 0), 0);
  if (at < dataAt_ || at > fileSize_ || fileSize_ - at >= kDescriptorLookAhead) return std::nullopt;
  const auto header = CurrentLocalHeader();
  if (!header || (header->fields.flags & kZipSizesFollowFlag) == 0) return std::nullopt;
  const uint16_t method = header->fields.method;
  if (method != kZipStored && method != kZipDeflated) return std::nullopt;

  DescribedEnd end;
  std::vector<std::byte> rest(fileSize_ - at);
  if (file_.ReadAt(at, rest) != rest.size()) return end;
  const bool zip64 = FindZipExtraField(header->extra, kZip64FieldId).has_value();
  const bool stored = method == kZipStored;
  const auto signature =
      stored ? ZipDescriptorSignature::Required : ZipDescriptorSignature::Optional;
  for (size_t length = 0; length <= (stored ? rest.size() : 0); ++length) {
    const std::span<const std::byte> data = std::span(rest).first(length);
    const auto descriptor =
        ReadZipDataDescriptor(std::span(rest).subspan(length), zip64, signature);
    const uint32_t dataCrc = Crc(crc, data);
    if (!descriptor || (stored && descriptor->crc != dataCrc)) continue;
    end.rest.assign(data.begin(), data.end());
    const bool whole = descriptor->crc == dataCrc &&
                       descriptor->compressedSize == at + length - dataAt_ &&
                       descriptor->size == size + length;
    end.outcome = whole ? kOk : Error{VQSM_XIO_ERROR_DAMAGED};
    break;
  }
  return end;
}

Member ArchiveReader::Describe(archive_entry* entry) {
  std::wstring path = StatedName(entry);
  std::ranges::replace(path, L'/', L'\\');

  Member member;
  member.size = std::max<la_int64_t>(archive_entry_size(entry), 0);
  member.hasContent = member.size != 0 || archive_entry_filetype(entry) == AE_IFREG;
  if (format_ == Format::ZipWithoutDirectory && archive_entry_filetype(entry) != AE_IFREG) {
    TakeUntypedData(entry, member);
    // A folder's name ends in a separator, which the file that unzip writes does not.
    while (member.hasContent && path.ends_with(L'\\')) path.pop_back();
  }
  const bool raw = format_ == Format::Gzip || format_ == Format::Packed;
  const bool unnamed = path.empty() || (raw && path == L"data");
  member.name = FitName(unnamed ? L"" : path);
  if (archive_entry_is_encrypted(entry)) member.error = VQSM_XIO_ERROR_ENCRYPTED;
  member.mappedData = MappedData(entry);
  NoteDataAtTail(member);
  return member;
}

std::string ArchiveReader::FitName(std::wstring_view path) const {
  return Fit(path.empty() ? defaultName_ : Narrow(path, unpacking_.codePage),
             VQSM_XIO_MEMBER_NAME_SIZE, unpacking_.codePage);
}

/// A tar's names come with one character for each byte, as libarchive gives them.
std::string ArchiveReader::MemberName(std::string_view stated) const {
  std::wstring bytes;
  for (const char byte : stated) bytes.push_back(static_cast<unsigned char>(byte));
  std::wstring path = DecodeIfUtf8(bytes);
  std::ranges::replace(path, L'/', L'\\');
  return FitName(path);
}

void ArchiveReader::NoteDataAtTail(const Member& member) {
  if (format_ != Format::Tar) return;
  // libarchive stands where the member's data begins.
  const auto begin =
      static_cast<uint64_t>(std::max<la_int64_t>(archive_filter_bytes(archive_.get(), 0), 0));
  const uint64_t end = begin + std::min(member.mappedData.value_or(member.size), fileSize_);
  if (end > fileSize_ - magic::ZipTailSize(fileSize_)) {
    dataAtTail_.emplace_back(begin, end);
  }
}

/// unzip writes a member that holds data out as a file, whatever its type says. libarchive gives
/// none of such a member's data, but stands where it begins.
void ArchiveReader::TakeUntypedData(archive_entry* entry, Member& member) {
  const auto header = CurrentLocalHeader();
  if (!header) {
    member.hasContent = member.hasContent || HasLinkTarget(entry);
    if (member.hasContent) member.error = VQSM_XIO_ERROR_DAMAGED;
    return;
  }
  untypedData_ = ZipMemberDataOfLocalHeader(*header, fileSize_);
  member.size = std::max(member.size, untypedData_->size);
  // Stored data whose size follows it has no end that can be told.
  const bool sizeless = untypedData_->method == kZipStored && !untypedData_->headerAgrees;
  member.hasContent = sizeless || untypedData_->compressedSize != 0 || untypedData_->size != 0;
  if (sizeless) member.error = VQSM_XIO_ERROR_DAMAGED;
}

void ArchiveReader::EndWith(Error error) {
  current_ = UnreadableRest(error);
  stopped_ = true;
}

const Member& ArchiveReader::Unpack() {
  UnpackOnce(*current_, unpacking_, [this](Content& content) { return ReadContent(content); });
  return *current_;
}

/// Unlike `archive_read_data`, keeps the bytes that come with a failure or before it.
///
/// A member that libarchive fails where a zip without its directory ends too soon after its data
/// is read to its end by its descriptor, and then ends the zip.
///
/// A sparse member's blocks stand at their offsets and what lies between them, or after the last
/// one up to where libarchive ends the member, reads as zeros. Where its map lies, the member
/// counts as damaged, as GNU tar fails it: a block beyond its size ends it there; one that would go
/// back over what came before (a map out of order, or overlapping) is put after it all the same;
/// and data that stops short of the map's ends it with zeros.
class ArchiveReader::DataBlocks {
 public:
  explicit DataBlocks(ArchiveReader& reader) : reader_(reader), member_(*reader.current_) {}

  Error Read(std::span<std::byte> room, size_t& read) {
    read = 0;
    if (position_ == blockOffset_ && left_.empty() && !NextBlock()) {
      return failure_ != kOk ? failure_ : disorder_;
    }
    if (position_ < blockOffset_) {
      read = std::min<uint64_t>(blockOffset_ - position_, room.size());
      std::ranges::fill(room.first(read), std::byte{});
    } else {
      read = std::min(left_.size(), room.size());
      std::ranges::copy(left_.first(read), room.begin());
      left_ = left_.subspan(read);
      blockOffset_ += read;
    }
    position_ += read;
    return kOk;
  }

 private:
  /// False at the end, or for a failure that `failure_` then holds.
  bool NextBlock() {
    if (failure_ != kOk || ended_) return false;
    const void* data = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status = ARCHIVE_OK;
    // Only the end ends a member. A block may be empty without being the last: libarchive's
    // inflater answers so when the piece of the zip that it holds ends before the first code of a
    // deflate block, having taken in only the block's tables. Each such answer takes input, so
    // there is no endless row of them.
    do {
      status = archive_read_data_block(reader_.archive_.get(), &data, &size, &offset);
    } while (status == ARCHIVE_OK && size == 0);
    const std::span block(static_cast<const std::byte*>(data), data ? size : 0);
    // A check that fails at the end comes with the last bytes, and so does a failure to read what
    // follows deflated data.
    if (status != ARCHIVE_OK && status != ARCHIVE_EOF) failure_ = reader_.ReadFailure(status);
    if (status == ARCHIVE_FATAL) TakeDescribedEnd(block);
    const bool failed = status != ARCHIVE_OK && status != ARCHIVE_WARN && status != ARCHIVE_EOF;
    if (!block.empty()) return Take(block, offset);
    if (!rest_.empty()) return Take(rest_, static_cast<la_int64_t>(data_));
    return !failed && EndAt(offset);
  }

  bool Take(std::span<const std::byte> block, la_int64_t offset) {
    const uint64_t start = std::max<la_int64_t>(offset, 0);
    if (member_.mappedData && (start > member_.size || block.size() > member_.size - start)) {
      failure_ = VQSM_XIO_ERROR_DAMAGED;
      return false;
    }
    if (offset < 0 || start < position_) disorder_ = VQSM_XIO_ERROR_DAMAGED;
    if (reader_.format_ == Format::ZipWithoutDirectory) crc_ = Crc(crc_, block);
    left_ = block;
    blockOffset_ = std::max(start, position_);
    data_ += block.size();
    return true;
  }

  /// Where libarchive failed at the end of a zip without its directory, what the member's
  /// descriptor says of it replaces the failure. Only stored data has a rest, and it comes with no
  /// block.
  void TakeDescribedEnd(std::span<const std::byte> block) {
    auto end = reader_.EndByDescriptor(Crc(crc_, block), data_ + block.size());
    if (!end) return;
    failure_ = end->outcome;
    rest_ = std::move(end->rest);
    ended_ = true;
    reader_.readPastFailure_ = true;
  }

  /// libarchive ends a member with no block but the offset of its end, to which a sparse member's
  /// last hole reaches. A hard link's is the size that its header gave and readers ignore, so only
  /// the member's own size counts.
  bool EndAt(la_int64_t offset) {
    ended_ = true;
    if (member_.mappedData && data_ != *member_.mappedData) disorder_ = VQSM_XIO_ERROR_DAMAGED;
    const uint64_t end = std::min<uint64_t>(std::max<la_int64_t>(offset, 0), member_.size);
    if (end <= position_) return false;
    blockOffset_ = end;
    return true;
  }

  ArchiveReader& reader_;
  const Member& member_;
  std::span<const std::byte> left_;
  std::vector<std::byte> rest_;  ///< Of a zip member's data, where libarchive failed before it.
  uint32_t crc_ = 0;             ///< Of a zip member's data so far.
  uint64_t blockOffset_ = 0;
  uint64_t position_ = 0;
  uint64_t data_ = 0;  ///< What the blocks held, holes aside.
  bool ended_ = false;
  Error failure_ = kOk;
  Error disorder_ = kOk;  ///< Damage that does not stop the reading.
};

Error ArchiveReader::ReadContent(Content& content) {
  if (passedOver_) {
    uint64_t at = passedOver_->offset;
    const uint64_t end = at + passedOver_->size;
    return FillContent(content, unpacking_, passedOver_->size,
                       [&](std::span<std::byte> room, size_t& read) {
                         read = std::min<uint64_t>(room.size(), end - at);
                         if (!ReadBack(at, room.first(read))) return Error{VQSM_XIO_ERROR_DAMAGED};
                         at += read;
                         return kOk;
                       });
  }
  if (untypedData_) {
    ZipMemberReader data(file_, *untypedData_);
    return FillContent(
        content, unpacking_, current_->size,
        [&](std::span<std::byte> room, size_t& read) { return data.Read(room, read); });
  }
  DataBlocks blocks(*this);
  return FillContent(
      content, unpacking_, current_->size,
      [&](std::span<std::byte> room, size_t& read) { return blocks.Read(room, read); });
}

Error ArchiveReader::ReadFailure(la_ssize_t status) {
  stopped_ = status == ARCHIVE_FATAL;
  const char* text = archive_error_string(archive_.get());
  const std::string_view reason = text ? text : "";
  if (reason.starts_with("Unsupported")) return VQSM_XIO_ERROR_UNSUPPORTED_FORMAT;
  return VQSM_XIO_ERROR_DAMAGED;
}

}  // namespace xio
