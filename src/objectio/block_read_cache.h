/// Reads a file in blocks and keeps them, so that many small and repeated reads cost one read of
/// the system a block. Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "host/util/scope_exit.h"
#include "objectio/block_store.h"
#include "objectio/source_reader.h"

namespace vqsm {

/// With `PassThrough` every operation goes straight to the reader.
enum class CacheMode { PassThrough, Cached };

class CBlockReadCache : Pinned {
 public:
  /// Reads the first block ahead. Null, with the reader destroyed, when its size cannot be told.
  static std::unique_ptr<CBlockReadCache> Attach(std::unique_ptr<ISourceReader> reader,
                                                 CacheMode mode);

  /// For `Attach`.
  CBlockReadCache(std::unique_ptr<ISourceReader> reader, CacheMode mode);
  /// Closes the reader.
  ~CBlockReadCache();

  /// Gives 0 bytes at the end of the file, and fails beyond it.
  std::optional<uint32_t> Read(std::span<std::byte> buffer);
  std::optional<uint32_t> Write(std::span<const std::byte> data);
  /// An offset from the end is a distance back, unless the cache passes through.
  bool Seek(int64_t offset, SeekOrigin origin);
  std::optional<uint64_t> GetPosition();
  /// Also moves the position to the new end.
  bool SetEndOfFile(int64_t size);

  ISourceReader& Reader() const { return *reader_; }
  const BlockReadCacheStore& Store() const { return store_; }

 private:
  struct Range {
    uint64_t offset;
    uint32_t size;
  };
  enum class FillResult { Stored, EndOfFile, Failed };

  void ChooseBlockSize(uint64_t fileSize);
  Range PlanFill(uint64_t offset, uint64_t fileSize) const;
  FillResult Fill(uint64_t offset, uint64_t fileSize);
  std::optional<CacheBlock> ReadBlock(Range range);

  std::unique_ptr<ISourceReader> reader_;
  bool passThrough_;
  uint32_t sectorSize_ = 0;
  uint32_t headerSize_ = 0;
  uint32_t blockSize_ = 0;
  uint32_t bufferSize_ = 0;          ///< The most that a fill reads.
  std::byte* lentBuffer_ = nullptr;  ///< Without one, a fill reads straight into its block.
  uint64_t position_ = 0;
  BlockReadCacheStore store_;
};

}  // namespace vqsm
