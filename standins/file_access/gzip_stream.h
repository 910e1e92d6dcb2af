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

namespace xio {

class GzipStream {
 public:
  /// `file` must outlive the stream.
  explicit GzipStream(File& file);
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;
  ~GzipStream() { inflateEnd(&stream_); }

  /// The next bytes; none after the last member. The bytes that came before a failed check are
  /// given first, and the failure on the next call.
  Error Read(std::span<const std::byte>& bytes);
  /// Unpacks and checks the rest, which nobody reads, within `allowance` bytes, and takes them
  /// from it.
  Error Finish(uint64_t& allowance);
  /// Where the members read so far end in the file.
  uint64_t End() const { return offset_ - stream_.avail_in; }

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
