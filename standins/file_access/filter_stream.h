/// What a bzip2, xz or lzma file unpacks to, as libarchive's own filters unpack and check it. Used
/// by one thread at a time.
#pragma once

#include <archive.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "file_access/file.h"
#include "file_access/unpacked_stream.h"

namespace xio {

class FilterStream final : public UnpackedStream {
 public:
  /// `file` must outlive the stream.
  explicit FilterStream(File& file);

  Error Read(std::span<const std::byte>& bytes) override;
  /// These formats keep no bytes as they stand in the file.
  uint64_t End() const override { return 0; }

 private:
  struct Free {
    void operator()(archive* handle) const { archive_read_free(handle); }
  };

  static la_ssize_t OnRead(archive* handle, void* self, const void** data);

  File& file_;
  uint64_t fileSize_ = 0;
  uint64_t offset_ = 0;
  std::vector<std::byte> input_;
  std::unique_ptr<archive, Free> archive_;
  bool ended_ = false;
  Error failure_ = kOk;
};

}  // namespace xio
