/// The file behind a read-ahead cache. A reader is used by one thread at a time.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "host/util/scope_exit.h"
#include "objectio/seek.h"

namespace vqsm {

class ISourceReader : Pinned {
 public:
  virtual ~ISourceReader() = default;

  virtual bool Close() = 0;
  /// What an offset from the end means is the reader's own matter.
  virtual bool Seek(int64_t offset, SeekOrigin origin) = 0;
  virtual std::optional<uint64_t> GetPosition() = 0;
  /// These two give the number of bytes that moved, and advance the position by it.
  virtual std::optional<uint32_t> Read(std::span<std::byte> buffer) = 0;
  virtual std::optional<uint32_t> Write(std::span<const std::byte> data) = 0;
  virtual std::optional<uint64_t> GetSize() = 0;
  virtual bool SetEndOfFile(int64_t size) = 0;

  /// The bytes in front of a read buffer that `Read` may overwrite, unless it lent that buffer.
  virtual uint32_t GetReadHeaderSize() const = 0;
  /// Rounds down, by less than a sector, to where a read may start.
  virtual uint64_t AlignOffset(uint64_t offset) const = 0;
  virtual uint32_t GetSectorSize() const = 0;
  /// Null when the reader has no Win32 handle.
  virtual HANDLE GetOSHandle() const = 0;
  /// Clears `allowDoubling` when the cache's buffer must not be larger than one block.
  virtual uint32_t GetPreferredBlockSize(bool& allowDoubling) const = 0;
  /// Lends a read buffer of at least `size` bytes, or answers null. Reads go to its first byte.
  virtual std::byte* AcquireBuffer(uint32_t size) = 0;
  virtual void ReleaseBuffer(std::byte* buffer) = 0;
};

}  // namespace vqsm
