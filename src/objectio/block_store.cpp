#include "objectio/block_store.h"

#include <iterator>
#include <utility>

namespace vqsm {

CacheBlock BlockReadCacheStore::NewBlock(size_t capacity) {
  if (!spares_.empty() && spares_.back().mapped().capacity == capacity) {
    return std::exchange(spares_.back().mapped(), {});
  }
  spares_.clear();  // The size of the blocks has changed.
  return {std::make_unique_for_overwrite<std::byte[]>(capacity), capacity, {}};
}

void BlockReadCacheStore::Insert(uint64_t offset, CacheBlock block) {
  Blocks::node_type entry;
  if (!spares_.empty()) {
    entry = std::move(spares_.back());
    spares_.pop_back();
  }

  for (auto held = BytesAt(offset); !held.empty(); held = BytesAt(offset)) {
    offset += held.size();
    block.bytes = block.bytes.subspan(held.size());
  }
  const size_t size = block.bytes.size();
  if (offset <= highestOffset_) {
    Erase(blocks_.lower_bound(offset), blocks_.lower_bound(offset + size));
  }
  if (IsOverLimit()) Prune();
  if (offset + size > highestOffset_) {
    highestOffset_ = offset;
    highestBytes_ = block.bytes;
  }

  if (entry) {
    entry.key() = offset;
    entry.mapped() = std::move(block);
    blocks_.insert(blocks_.end(), std::move(entry));
  } else {
    blocks_.emplace_hint(blocks_.end(), offset, std::move(block));
  }
  bytesHeld_ += size;
}

void BlockReadCacheStore::Clear() {
  blocks_.clear();
  spares_.clear();
  bytesHeld_ = 0;
  highestOffset_ = 0;
  highestBytes_ = {};
}

std::span<const std::byte> BlockReadCacheStore::Search(uint64_t offset) const {
  auto block = blocks_.upper_bound(offset);
  if (block == blocks_.begin()) return {};
  --block;
  return From(block->second.bytes, offset - block->first);
}

// Containers are read most often at their two ends.
void BlockReadCacheStore::Prune() {
  spares_.clear();
  const auto highest = std::prev(blocks_.end());
  if (highest->first != 0) Erase(blocks_.upper_bound(0), highest);
  if (IsOverLimit()) Clear();
}

void BlockReadCacheStore::Erase(Blocks::iterator first, Blocks::iterator last) {
  while (first != last) {
    bytesHeld_ -= first->second.bytes.size();
    spares_.push_back(blocks_.extract(first++));
  }
}

}  // namespace vqsm
