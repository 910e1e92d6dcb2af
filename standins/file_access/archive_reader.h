/// One pass of libarchive over a container, member by member. Used by one thread at a time.
///
/// Damage never looks like the end: the members stop with one that cannot be unpacked.
#pragma once

#include <archive.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "file_access/file.h"
#include "file_access/formats.h"
#include "file_access/gzip_stream.h"
#include "file_access/zip_member_data.h"

namespace xio {

/// What a file and all the containers inside it share.
struct Unpacking {
  const XioFileCallbacks& host;
  UINT codePage;
  /// The bytes that may still be unpacked. It ends a bomb whose members are each small enough.
  uint64_t allowance = 0;
};

struct Member {
  std::string name;
  uint64_t size = 0;
  bool hasContent = true;
  /// Why it cannot be opened or, beside its content, why that holds only what could be unpacked.
  Error error = kOk;
  std::shared_ptr<const Content> content;  ///< Once it is unpacked.
  /// For a zip member whose type is other than a file: libarchive gives none of its data.
  std::optional<ZipMemberData> untypedData;
  /// For a sparse member: how many of its bytes the sound part of its map places, holes aside.
  std::optional<uint64_t> mappedData;
};

class ArchiveReader {
 public:
  /// Stands on the first member. `defaultName` is for a member that has none.
  ArchiveReader(File& file, Format format, Unpacking& unpacking, std::string defaultName);
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  /// Null after the last member.
  const Member* Current() const { return current_ ? &*current_ : nullptr; }
  /// True when not even one member's header could be read.
  bool FoundNothing() const { return headers_ == 0; }
  void Advance();
  /// Unpacks the current member, once.
  const Member& Unpack();

 private:
  struct Free {
    void operator()(archive* handle) const { archive_read_free(handle); }
  };

  static la_ssize_t OnRead(archive* handle, void* self, const void** data);
  static la_int64_t OnSeek(archive* handle, void* self, la_int64_t offset, int whence);
  static la_int64_t OnSkip(archive* handle, void* self, la_int64_t count);

  bool Open();
  void ReadHeader();
  bool EndedProperly() const;
  std::wstring StatedName(archive_entry* entry) const;
  Member Describe(archive_entry* entry) const;
  void TakeUntypedData(archive_entry* entry, Member& member) const;
  void EndWith(Error error);
  /// Reads a member's next bytes into the span: 0 of them after the last.
  using Source = std::function<Error(std::span<std::byte>, size_t&)>;
  class DataBlocks;
  Error ReadContent(Content& content);
  Error Fill(Content& content, const Source& source);
  Error ReadFailure(la_ssize_t status);

  File& file_;
  Format format_;
  Unpacking& unpacking_;
  std::string defaultName_;
  uint64_t fileSize_ = 0;
  uint64_t offset_ = 0;
  std::vector<std::byte> input_;
  std::optional<GzipStream> gzip_;  ///< For a gzip file, what libarchive reads instead of the file.
  std::unique_ptr<archive, Free> archive_;
  std::optional<Member> current_;
  uint64_t headers_ = 0;
  bool stopped_ = false;          ///< The current member is the last, and it has failed.
  bool countsUnpacking_ = false;  ///< While a compressed tar's member is passed over unread.
  bool unpackedTooMuch_ = false;
};

}  // namespace xio
