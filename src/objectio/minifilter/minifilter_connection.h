/// The connection to the control device of the minifilter driver. The scanner manager opens it
/// before any scan and closes it after the last; in between any thread may send requests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "host/util/critical_section.h"
#include "host/util/handles.h"

namespace vqsm {

enum class ObjectGuardPhase : uint32_t { Before = 0, After = 1 };

class MinifilterConnection : Pinned {
 public:
  /// The control device, opened on the first call that finds the driver; null without it.
  HANDLE OpenDevice();

  /// The device when it is open and its driver new enough for file access and the guard; else null.
  HANDLE FileAccessDevice() const;

  /// Sends one file-access operation; false when the driver cannot take it or the call fails.
  bool SendFileAccess(std::span<const std::byte> request, std::span<std::byte> reply) const;

  /// Tells the driver that a retried operation on one of its objects starts or has ended.
  void SendObjectGuard(ObjectGuardPhase phase, uint64_t objectId) const;

 private:
  friend void CloseMinifilterConnection();

  /// While the driver is missing every task tries again, so two may meet in `OpenDevice`.
  mutable CriticalSection lock_;
  CheckedHandle device_;
  bool fileReads_ = false;
};

/// The one connection; a device that is still open is closed when the library unloads.
MinifilterConnection& GetMinifilterConnection();
/// Closes the device when the scanner manager shuts down; a later `OpenDevice` opens it again.
void CloseMinifilterConnection();

/// Opens the control device that has this link name; none when the driver does not run.
CheckedHandle OpenMinifilterDevice(const wchar_t* linkName);

/// Sends a control request and waits for its reply; false for a null device.
bool SendMinifilterRequest(HANDLE device, DWORD code, std::span<const std::byte> request,
                           std::span<std::byte> reply);

/// In units of 100 ns.
struct MinifilterPowerTimes {
  uint64_t wakeTime;
  uint64_t sleepTime;
  uint64_t currentTime;
};

std::optional<MinifilterPowerTimes> QueryMinifilterPowerTimes(HANDLE device);

/// True when the computer woke less than `AfterSleepInterval` seconds ago; false for a null device.
bool IsWithinAfterSleepInterval(HANDLE device);

}  // namespace vqsm
