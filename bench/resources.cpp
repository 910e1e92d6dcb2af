/*
 * Reads what the process holds at one moment, and how far its committed memory climbs while
 * something runs. `ResourcesInUse` gives single readings for the caller to compare.
 * `PeakExtraMemory` puts the run on a second thread and walks the address space from the calling
 * one until the run ends, so a peak shorter than the gap between two samples can go unseen.
 */
#include "resources.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <future>
#include <span>
#include <vector>

#include "support/process_heap.h"

namespace bench {
namespace {

constexpr auto kSampleInterval = std::chrono::milliseconds(1);

/// From the list of all handles, because Wine's `GetProcessHandleCount` always answers 0.
size_t OpenHandles() {
  constexpr auto kStatusLengthMismatch = static_cast<NTSTATUS>(0xC0000004);
  std::vector<std::byte> buffer(sizeof(SYSTEM_HANDLE_INFORMATION));
  NTSTATUS status = kStatusLengthMismatch;
  while (status == kStatusLengthMismatch) {
    // Doubles before each try, the first included. The needed size is not known beforehand, and
    // the list may grow between calls.
    buffer.resize(2 * buffer.size());
    status =
        NtQuerySystemInformation(SystemHandleInformation, buffer.data(), buffer.size(), nullptr);
  }
  Require(NT_SUCCESS(status), "the system does not list its handles");
  const auto& list = *reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
  // The plus turns the array into a pointer, so that the span's length comes from `Count` and not
  // from the declared array size.
  return std::ranges::count(std::span(+list.Handle, list.Count), GetCurrentProcessId(),
                            &SYSTEM_HANDLE_ENTRY::OwnerPid);
}

size_t CommittedBytes() {
  size_t bytes = 0;
  MEMORY_BASIC_INFORMATION region;
  // Each step lands on the start of the next region. `VirtualQuery` returns 0 beyond the last
  // address it can describe, which ends the walk.
  for (const char* address = nullptr; VirtualQuery(address, &region, sizeof(region)) != 0;
       address += region.RegionSize) {
    if (region.State == MEM_COMMIT) bytes += region.RegionSize;
  }
  return bytes;
}

}  // namespace

// Braces evaluate from left to right, so the heap is read before `OpenHandles` allocates its
// buffer.
Resources ResourcesInUse() { return {vqsm::test::HeapBytesInUse(), OpenHandles()}; }

size_t PeakExtraMemory(const Run& run) {
  std::promise<size_t> before;
  // Taken on the new thread, whose stack is not to count.
  std::future<void> running = std::async(std::launch::async, [&] {
    before.set_value(CommittedBytes());
    run();
  });
  // Waits for the reading taken just before `run`. As `peak` starts from it, the unsigned
  // difference at the end cannot fall below zero.
  const size_t base = before.get_future().get();
  size_t peak = base;
  while (running.wait_for(kSampleInterval) != std::future_status::ready) {
    peak = std::max(peak, CommittedBytes());
  }
  // Passes on an exception thrown by `run`, so a failed scan yields no figure.
  running.get();
  return peak - base;
}

}  // namespace bench
