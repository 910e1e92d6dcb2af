/// What a compressed file unpacks to, read from the front: libarchive reads a compressed tar from
/// it in place of the file. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "file_access/error.h"

namespace xio {

class UnpackedStream {
 public:
  UnpackedStream() = default;
  UnpackedStream(const UnpackedStream&) = delete;
  UnpackedStream& operator=(const UnpackedStream&) = delete;
  virtual ~UnpackedStream() = default;

  /// The next bytes; none after the last. The bytes that came before a failed check are given
  /// first, and the failure on the next call.
  virtual Error Read(std::span<const std::byte>& bytes) = 0;
  /// Where the part of the file read so far ends, as far as what it unpacks to may hold bytes of
  /// the file as they stand there: 0 where it cannot.
  virtual uint64_t End() const = 0;

  /// Unpacks and checks the rest, which nobody reads, within `allowance` bytes, and takes them
  /// from it.
  Error Finish(uint64_t& allowance) {
    for (;;) {
      std::span<const std::byte> bytes;
      const Error error = Read(bytes);
      if (error != kOk || bytes.empty()) return error;
      if (bytes.size() >= allowance) return VQSM_XIO_ERROR_TOO_LARGE;
      allowance -= bytes.size();
    }
  }
};

}  // namespace xio
