/// The bytes of an open object: a file behind the host's callbacks, or an unpacked member. Used by
/// one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "file_access/error.h"

namespace xio {

/// How much of a file a reader of containers takes at a time.
inline constexpr size_t kInputSize = 0x4000;

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  virtual Error Read(std::span<std::byte> buffer, uint32_t& read) = 0;
  virtual Error Write(std::span<const std::byte> data, uint32_t& written) = 0;
  virtual Error Seek(int64_t offset, uint32_t origin) = 0;
  virtual Error Tell(uint64_t& position) = 0;
  virtual Error GetSize(uint64_t& size) = 0;
  virtual Error SetSize(int64_t size) = 0;
  virtual Error GetOSHandle(uint32_t& handle) = 0;
  /// Lets go of the file or the memory at once; every later operation fails.
  virtual Error Close() = 0;

  /// Leaves the position, which belongs to whoever opened the object, where it was.
  std::optional<uint32_t> ReadAt(uint64_t offset, std::span<std::byte> buffer);
};

/// A member's bytes, in a scratch buffer of the host.
class Content {
 public:
  explicit Content(const XioFileCallbacks& host) : host_(host) {}
  Content(const Content&) = delete;
  Content& operator=(const Content&) = delete;
  ~Content();

  /// Moves to a buffer of `wanted` bytes or, if the host grants less, of at least `needed`.
  Error Reserve(uint64_t needed, uint64_t wanted);
  std::span<std::byte> Room() const { return buffer_.subspan(size_); }
  void Grow(size_t count) { size_ += count; }
  std::span<const std::byte> Bytes() const { return buffer_.first(size_); }

 private:
  const XioFileCallbacks& host_;
  std::span<std::byte> buffer_;
  size_t size_ = 0;
};

struct DiskName {
  const void* text;
  bool isWide;
};

Error OpenDiskFile(const XioFileCallbacks& host, DiskName name, uint32_t mode, uint32_t attributes,
                   uint32_t share, std::unique_ptr<File>& file);
std::unique_ptr<File> OpenContent(std::shared_ptr<const Content> content);

}  // namespace xio
