/// A table of slots by number whose slots never move. The numbers are spread over shards with a
/// lock each, so that a thread that reads one slot takes only a lock that few other slots share.
/// Any thread may read; the owner lets one thread at a time change the table (`Append`, `Write`,
/// `Clear`), under a lock of its own, and that thread may also look at any slot without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "host/util/reader_writer_lock.h"

namespace vqsm {

template <typename Slot>
class StableSlots : Pinned {
 public:
  ~StableSlots() {
    for (std::atomic<Chunk*>& chunk : chunks_) delete chunk.load();
  }

  uint32_t Size() const { return size_.load(std::memory_order_acquire); }

  /// Answers `read` (the slot), called under the slot's lock. The number must be below `Size`.
  template <typename Reading>
  auto Read(uint32_t number, const Reading& read) const {
    const std::shared_lock lock(ShardOf(number));
    return read(At(number));
  }

  /// For the thread that may change the table.
  const Slot& operator[](uint32_t number) const { return At(number); }

  template <typename Change>
  void Write(uint32_t number, const Change& change) {
    const std::lock_guard lock(ShardOf(number));
    change(At(number));
  }

  /// Gives the slot the next number; false when every number is taken.
  bool Append(Slot slot) {
    const uint32_t number = Size();
    if (number == kCapacity) return false;
    std::atomic<Chunk*>& chunk = chunks_[number / kChunkSlots];
    if (!chunk.load(std::memory_order_relaxed)) chunk.store(new Chunk, std::memory_order_release);
    Write(number, [&](Slot& empty) { empty = std::move(slot); });
    size_.store(number + 1, std::memory_order_release);
    return true;
  }

  /// Empties every slot and forgets their numbers.
  void Clear() {
    for (uint32_t number = 0; number < Size(); ++number) {
      Write(number, [](Slot& slot) { slot = {}; });
    }
    size_.store(0, std::memory_order_release);
  }

 private:
  static constexpr uint32_t kChunkSlots = 256;
  static constexpr uint32_t kChunks = 4096;
  static constexpr uint32_t kCapacity = kChunkSlots * kChunks;
  /// Consecutive numbers are in different shards, each in a cache line of its own.
  static constexpr uint32_t kShards = 64;

  struct Chunk {
    std::array<Slot, kChunkSlots> slots;
  };
  struct alignas(64) Shard : ReaderWriterLock {};

  Slot& At(uint32_t number) const {
    return chunks_[number / kChunkSlots]
        .load(std::memory_order_acquire)
        ->slots[number % kChunkSlots];
  }
  ReaderWriterLock& ShardOf(uint32_t number) const { return shards_[number % kShards]; }

  std::array<std::atomic<Chunk*>, kChunks> chunks_{};
  std::atomic<uint32_t> size_ = 0;
  mutable std::array<Shard, kShards> shards_;
};

}  // namespace vqsm
