/// One pass of libarchive over a tar, a compressed file or a zip without its central directory,
/// member by member. Used by one thread at a time.
#pragma once

#include <archive.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_access/file.h"
#include "file_access/formats.h"
#include "file_access/member_reader.h"
#include "file_access/tar_headers.h"
#include "file_access/unpacked_stream.h"
#include "file_access/zip_local_header.h"
#include "file_access/zip_member_data.h"

namespace xio {

class ArchiveReader final : public MemberReader {
 public:
  /// Stands on the first member. `defaultName` is for a member that has none.
  ArchiveReader(File& file, Format format, Unpacking& unpacking, std::string defaultName);

  const Member* Current() const override { return current_ ? &*current_ : nullptr; }
  /// True when not even one member's header could be read.
  bool FoundNothing() const override { return headers_ == 0; }
  void Advance() override;
  const Member& Unpack() override;
  /// False where no member read so far can hold the bytes of the file from `begin` to `end` as
  /// they stand there.
  bool MayHold(uint64_t begin, uint64_t end) const;
  /// Where the current member's data begins in the file, for a file that is not compressed; none
  /// for the rest that could not be read.
  std::optional<uint64_t> DataOffset() const {
    return stopped_ ? std::nullopt : std::optional(dataAt_);
  }
  /// True once libarchive met what ends the members, such as a zip's central directory.
  bool MetEnd() const { return metEnd_; }

 private:
  struct Free {
    void operator()(archive* handle) const { archive_read_free(handle); }
  };

  static la_ssize_t OnRead(archive* handle, void* self, const void** data);
  static la_int64_t OnSeek(archive* handle, void* self, la_int64_t offset, int whence);
  static la_int64_t OnSkip(archive* handle, void* self, la_int64_t count);

  bool Open();
  void ReadHeader();
  /// Puts the members that libarchive passed over on its way to the current one, or to a tar's end
  /// or damage, before it. `warned`: libarchive told of something amiss in those headers.
  void QueuePassedOver(bool warned);
  /// The bytes of a tar from `offset` on, read again: a compressed tar's only while they are among
  /// the last that libarchive was given.
  bool ReadBack(uint64_t offset, std::span<std::byte> bytes) const;
  void KeepRecent(std::span<const std::byte> piece);
  std::string FitName(std::wstring_view path) const;
  std::string MemberName(std::string_view stated) const;
  bool EndedProperly() const;
  std::wstring StatedName(archive_entry* entry) const;
  std::optional<ZipLocalHeader> CurrentLocalHeader() const;
  /// How the current member ends, after libarchive failed it.
  struct DescribedEnd {
    std::vector<std::byte> rest;  ///< Of its data, after what libarchive gave.
    Error outcome = VQSM_XIO_ERROR_DAMAGED;
  };
  std::optional<DescribedEnd> EndByDescriptor(uint32_t crc, uint64_t size) const;
  Member Describe(archive_entry* entry);
  void TakeUntypedData(archive_entry* entry, Member& member);
  void NoteDataAtTail(const Member& member);
  void EndWith(Error error);
  class DataBlocks;
  Error ReadContent(Content& content);
  Error ReadFailure(la_ssize_t status);

  File& file_;
  Format format_;
  Unpacking& unpacking_;
  std::string defaultName_;
  uint64_t fileSize_ = 0;
  uint64_t offset_ = 0;
  std::vector<std::byte> input_;
  uint64_t inputAt_ = 0;  ///< Where what `input_` holds of a file that is not compressed begins.
  size_t inputSize_ = 0;
  /// For a compressed file, what libarchive reads instead of the file.
  std::unique_ptr<UnpackedStream> unpacked_;
  std::unique_ptr<archive, Free> archive_;
  std::optional<Member> current_;
  /// For a zip member whose type is other than a file: libarchive gives none of its data.
  std::optional<ZipMemberData> untypedData_;
  /// For a tar member that libarchive passed over: where its data lies.
  std::optional<PassedOverMember> passedOver_;
  /// What follows the current member, up to libarchive's next one.
  std::deque<std::pair<Member, std::optional<PassedOverMember>>> queued_;
  /// The last two pieces of a compressed tar that libarchive was given, and where they begin.
  std::vector<std::byte> recent_;
  uint64_t recentAt_ = 0;
  size_t lastPieceSize_ = 0;
  /// Where the data of each member that reaches into the file's last bytes lies in a tar: only
  /// these can hold a zip, which is found from its end.
  std::vector<std::pair<uint64_t, uint64_t>> dataAtTail_;
  uint64_t headers_ = 0;
  uint64_t headerAt_ = 0;  ///< Where libarchive began to read the current member's header.
  uint64_t dataAt_ = 0;    ///< Where it stood once it had read that header.
  bool stopped_ = false;   ///< The current member is the last, and it has failed.
  bool metEnd_ = false;
  /// The current member was read to its end after libarchive failed it, at the end of the zip.
  bool readPastFailure_ = false;
  bool countsUnpacking_ = false;  ///< While a compressed tar's member is passed over unread.
  bool unpackedTooMuch_ = false;
};

}  // namespace xio
