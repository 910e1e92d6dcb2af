#include "file_access/gzip_stream.h"

#include <cstring>
#include <string_view>

#include "common/archive_magic.h"
#include "file_access/thread_heap.h"

namespace xio {
namespace {

constexpr size_t kOutputSize = 0x10000;
/// Asks zlib to read the gzip header and trailer around the deflate data.
constexpr int kGzipWindowBits = MAX_WBITS + 16;
/// Enough of a header to tell a member from what merely follows the last one.
constexpr size_t kMemberSignatureSize = 3;

}  // namespace

GzipStream::GzipStream(File& file) : file_(file), input_(kInputSize), output_(kOutputSize) {
  stream_.zalloc = ZlibAllocate;
  stream_.zfree = ZlibFree;
  if (inflateInit2(&stream_, kGzipWindowBits) != Z_OK) {
    failure_ = VQSM_XIO_ERROR_OUT_OF_MEMORY;
  } else if (file_.GetSize(fileSize_) != kOk) {
    failure_ = VQSM_XIO_ERROR_DAMAGED;
  }
}

Error GzipStream::Read(std::span<const std::byte>& bytes) {
  stream_.next_out = output_.data();
  stream_.avail_out = output_.size();
  while (failure_ == kOk && !ended_ && stream_.avail_out != 0) Inflate();
  bytes = std::as_bytes(std::span(output_).first(output_.size() - stream_.avail_out));
  return bytes.empty() ? failure_ : kOk;
}

void GzipStream::Inflate() {
  // A member that the file's end or a failed read cuts short is as damaged as one that fails its
  // check.
  if (stream_.avail_in == 0 && !Refill()) {
    failure_ = VQSM_XIO_ERROR_DAMAGED;
    return;
  }
  const int status = inflate(&stream_, Z_NO_FLUSH);
  if (status == Z_STREAM_END) {
    // What follows the last member is no part of the file's content, as for libarchive.
    ended_ = !NextMemberBegins();
    if (!ended_ && inflateReset(&stream_) != Z_OK) failure_ = VQSM_XIO_ERROR_DAMAGED;
  } else if (status != Z_OK) {
    failure_ = status == Z_MEM_ERROR ? VQSM_XIO_ERROR_OUT_OF_MEMORY : VQSM_XIO_ERROR_DAMAGED;
  }
}

bool GzipStream::Refill() {
  if (offset_ >= fileSize_) return false;
  if (stream_.avail_in != 0) std::memmove(input_.data(), stream_.next_in, stream_.avail_in);
  const auto room = std::as_writable_bytes(std::span(input_).subspan(stream_.avail_in));
  const auto read = file_.ReadAt(offset_, room);
  if (!read || *read == 0) return false;
  offset_ += *read;
  stream_.next_in = input_.data();
  stream_.avail_in += *read;
  return true;
}

bool GzipStream::NextMemberBegins() {
  bool more = true;
  while (stream_.avail_in < kMemberSignatureSize && more) more = Refill();
  return magic::IsGzip({reinterpret_cast<const char*>(stream_.next_in), stream_.avail_in});
}

}  // namespace xio
