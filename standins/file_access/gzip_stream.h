/// What a gzip file unpacks to, member after member. zlib unpacks it, so that the CRC and the
/// length that end each member are checked: libarchive's own gzip reader skips those checks, and a
/// damaged member would look whole. Used by one thread at a time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "file_access/file.h"
#include "file_access/unpacked_stream.h"

namespace xio {

class GzipStream final : public UnpackedStream {
 public:
  /// `file` must outlive the stream.
  explicit GzipStream(File& file);
  ~GzipStream() override { inflateEnd(&stream_); }

  /// None after the last member.
  Error Read(std::span<const std::byte>& bytes) override;
  /// Where the members read so far end in the file: deflate keeps bytes that it cannot shrink as
  /// they are.
  uint64_t End() const override { return offset_ - stream_.avail_in; }

 private:
  void Inflate();
  /// Keeps the bytes that zlib has not taken, and reads more after them. False when none came.
  bool Refill();
  bool NextMemberBegins();

  File& file_;
  uint64_t fileSize_ = 0;
  uint64_t offset_ = 0;  ///< Of the next byte to read from the file.
  z_stream stream_{};
  bool ended_ = false;
  Error failure_ = kOk;
  std::vector<Bytef> input_;
  std::vector<Bytef> output_;
};

}  // namespace xio
