/// The callback handle of a file that a source reader serves. Used under the handle's lock.
#pragma once

#include <memory>
#include <optional>

#include "objectio/block_read_cache.h"
#include "objectio/callback_handles.h"
#include "objectio/source_reader.h"

namespace vqsm {

/// As it stands, a disk file. A kind that is registered ahead passes its name and attaches its
/// reader in `Reopen`. Without a reader every operation fails.
class CachedFileHandle : public CXiolib_callback_handle {
 public:
  explicit CachedFileHandle(const void* name = nullptr) : CXiolib_callback_handle(name) {}

  bool AttachReader(std::unique_ptr<ISourceReader> reader, CacheMode mode);

  HANDLE GetOSHandle() const override;
  /// Closes and deletes the cache and its reader.
  bool Close() override;
  std::optional<uint32_t> Read(std::span<std::byte> buffer) override;
  std::optional<uint32_t> Write(std::span<const std::byte> data) override;
  bool Seek(int64_t offset, SeekOrigin origin) override;
  std::optional<uint64_t> Tell() override;
  std::optional<uint64_t> GetSize() override;
  bool SetSize(int64_t size) override;

 private:
  std::unique_ptr<CBlockReadCache> cache_;
};

}  // namespace vqsm
