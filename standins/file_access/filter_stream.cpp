/*
 * Lets libarchive pull the packed file through OnRead and unpack it as a single raw entry, whose
 * blocks Read hands out one by one. A failure while opening is kept, and the first Read returns
 * it.
 */
#include "file_access/filter_stream.h"

namespace xio {

FilterStream::FilterStream(File& file)
    : file_(file), input_(kInputSize), archive_(archive_read_new()) {
  archive* handle = archive_.get();
  archive_entry* entry = nullptr;
  if (!handle || file_.GetSize(fileSize_) != kOk) {
    failure_ = VQSM_XIO_ERROR_DAMAGED;
    return;
  }
  archive_read_support_filter_bzip2(handle);
  archive_read_support_filter_xz(handle);
  archive_read_support_filter_lzma(handle);
  archive_read_support_format_raw(handle);
  archive_read_set_read_callback(handle, OnRead);
  archive_read_set_callback_data(handle, this);
  // A file that none of the filters takes would be read as it stands.
  if (archive_read_open1(handle) != ARCHIVE_OK || archive_filter_count(handle) < 2 ||
      archive_read_next_header(handle, &entry) != ARCHIVE_OK) {
    failure_ = VQSM_XIO_ERROR_DAMAGED;
  }
}

la_ssize_t FilterStream::OnRead(archive* /*handle*/, void* self, const void** data) {
  auto& stream = *static_cast<FilterStream*>(self);
  *data = stream.input_.data();
  // To libarchive, 0 bytes mean the end of the input.
  if (stream.offset_ >= stream.fileSize_) return 0;
  const auto read = stream.file_.ReadAt(stream.offset_, stream.input_);
  if (!read) return ARCHIVE_FATAL;
  stream.offset_ += *read;
  return static_cast<la_ssize_t>(*read);
}

Error FilterStream::Read(std::span<const std::byte>& bytes) {
  bytes = {};
  // Empty blocks are skipped, because empty `bytes` tell the caller that the stream ended or
  // failed. Both states last, so later calls give the same answer. The bytes stay libarchive's and
  // hold only until the next Read.
  while (failure_ == kOk && !ended_ && bytes.empty()) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(archive_.get(), &block, &size, &offset);
    if (status == ARCHIVE_EOF) {
      ended_ = true;
    } else if (status == ARCHIVE_OK) {
      bytes = {static_cast<const std::byte*>(block), size};
    } else {
      failure_ = VQSM_XIO_ERROR_DAMAGED;
    }
  }
  return bytes.empty() ? failure_ : kOk;
}

}  // namespace xio
