/// The blocks that a read-ahead cache keeps of one file. They never overlap. It takes no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vqsm {

struct CacheBlock {
  std::unique_ptr<std::byte[]> storage;
  size_t capacity = 0;
  std::span<const std::byte> bytes;  ///< The file's bytes, inside `storage`.
};

class BlockReadCacheStore {
 public:
  /// Beyond either limit, the next insert keeps only the file's head and the highest block.
  static constexpr size_t kByteLimit = 0x1400000;
  static constexpr size_t kBlockLimit = 10000;

  /// A block to fill. Pruned blocks are used again, so a long read allocates only at its start.
  CacheBlock NewBlock(size_t capacity);
  /// Keeps the block in place of those inside its range. It must end outside every stored block,
  /// and beyond one in which it begins.
  void Insert(uint64_t offset, CacheBlock block);
  void Clear();

  /// The stored bytes from `offset` to the end of their block; empty when it is in none.
  std::span<const std::byte> BytesAt(uint64_t offset) const {
    return offset >= highestOffset_ ? From(highestBytes_, offset - highestOffset_) : Search(offset);
  }
  /// Where the first block at or after `offset` begins.
  std::optional<uint64_t> NextBlockOffset(uint64_t offset) const {
    if (offset > highestOffset_ || blocks_.empty()) return std::nullopt;
    return blocks_.lower_bound(offset)->first;
  }

  size_t BlockCount() const { return blocks_.size(); }
  size_t BytesHeld() const { return bytesHeld_; }

 private:
  using Blocks = std::map<uint64_t, CacheBlock>;

  static std::span<const std::byte> From(std::span<const std::byte> bytes, uint64_t inside) {
    return inside < bytes.size() ? bytes.subspan(static_cast<size_t>(inside)) : bytes.first(0);
  }
  std::span<const std::byte> Search(uint64_t offset) const;
  bool IsOverLimit() const { return bytesHeld_ > kByteLimit || blocks_.size() > kBlockLimit; }
  void Prune();
  void Erase(Blocks::iterator first, Blocks::iterator last);

  Blocks blocks_;
  size_t bytesHeld_ = 0;
  // Of the highest block. A file is mostly read forwards, which then needs no search.
  uint64_t highestOffset_ = 0;
  std::span<const std::byte> highestBytes_;
  /// Erased entries with their storage. No block is allocated while there are any.
  std::vector<Blocks::node_type> spares_;
};

}  // namespace vqsm
