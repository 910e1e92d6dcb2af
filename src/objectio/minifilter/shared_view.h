/// The memory of the shared read channel, from its mapping to the driver's last use of it. Only
/// `MinifilterSharedReadChannel` uses it, under its lock.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "host/util/handles.h"
#include "host/util/scope_exit.h"
#include "vqsm/driver.h"

namespace vqsm {

class MinifilterSharedView : Pinned {
 public:
  MinifilterSharedView() = default;
  /// Takes the view back from the driver.
  ~MinifilterSharedView();

  /// Maps the view, hands it to the driver and checks where the driver placed the areas.
  bool Share();

  std::span<std::byte> Slots() const { return slots_; }
  // These two are empty when the driver placed no such area, or placed it where it cannot be.
  std::span<std::byte> LogArea() const { return logArea_; }
  std::span<std::byte> AsyncArea() const { return asyncArea_; }
  HANDLE LogSemaphore() const { return semaphore_.Get(); }

 private:
  /// What the system and the driver write to until the start request completes.
  struct StartRequest {
    OVERLAPPED overlapped{};
    PwStartChannelReply reply{};
    HandleHolder completed;
    bool pending = false;
  };

  bool Map();
  bool SendStart();
  /// Takes a copy, so that the offsets cannot change between their check and their use.
  bool PlaceAreas(PwStartChannelReply reply);
  std::span<std::byte> Area(uint32_t offset, uint32_t size) const;

  PwChannelHeader header_{};  ///< Our own copy: the driver can change the one in the view.
  CheckedHandle mapping_;
  MappedView view_;
  HandleHolder semaphore_;
  std::unique_ptr<StartRequest> start_;  ///< Set once the driver has the view.
  std::span<std::byte> slots_;
  std::span<std::byte> logArea_;
  std::span<std::byte> asyncArea_;
};

}  // namespace vqsm
