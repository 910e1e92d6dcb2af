/// Memory shared with the minifilter driver: four slots that the driver reads files into, and the
/// log area of the file-record database. It exists only in integrated host mode.
///
/// Any thread may start it and take slots, the latter without a lock. It is stopped after the last
/// scan has ended.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "host/util/critical_section.h"
#include "vqsm/driver.h"

namespace vqsm {

class MinifilterSharedView;

class MinifilterSharedReadChannel : Pinned {
 public:
  MinifilterSharedReadChannel();
  ~MinifilterSharedReadChannel();

  /// True when this call started the channel.
  bool Start();
  void Stop();
  bool IsMapped() const { return ready_; }

  /// A free slot of at least `size` bytes; null when there is none.
  std::byte* AcquireSlot(uint32_t size);
  void ReleaseSlot(const void* address);
  /// The index of the acquired slot that begins at `address`; none for any other memory.
  std::optional<uint32_t> GetSlotIndex(const void* address) const;

  /// Where the driver keeps its asynchronous requests; empty when it placed no such area.
  std::span<std::byte> GetAsyncArea();

 private:
  struct Slot {
    std::byte* address = nullptr;
    std::atomic<bool> isFree = false;
  };

  std::optional<uint32_t> FindSlot(const void* address) const;

  CriticalSection lock_;
  std::unique_ptr<MinifilterSharedView> view_;
  std::array<Slot, VQSM_PW_SLOT_COUNT> slots_;
  std::atomic<bool> ready_ = false;  ///< Publishes `slots_`.
};

MinifilterSharedReadChannel& GetSharedReadChannel();

}  // namespace vqsm
