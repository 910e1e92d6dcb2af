/// The client of the memory-scan server, a COM object in another process through which engines list
/// processes and read their memory. There is one client for the whole process, and it belongs to
/// the thread that started it. Any thread may call the walks and the read; on every other thread,
/// as outside a memory scan, they answer `NoServer`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "host/util/critical_section.h"
#include "host/util/function_ref.h"
#include "host/util/scope_exit.h"

namespace vqsm {

enum class MemScanResult : uint32_t {
  Ok = 0,
  BadMemoryType = 2,
  NoDebugPrivilege = 3,
  SnapshotFailed = 4,
  ProcessEntryFailed = 5,
  OpenProcessFailed = 6,
  QueryFailed = 7,
  ReadFailed = 8,
  BufferTooSmall = 9,
  ComUnavailable = 100,
  ServerUnavailable = 101,
  NoServer = 102,
};

/// The only memory type that is accepted.
inline constexpr uint32_t kMemScanLiveMemory = 0;
/// Finds processes by trying process ids, which also shows those hidden from a snapshot.
inline constexpr uint32_t kMemScanSweepProcessIds = 0x1;

struct MemScanInitParams {
  uint32_t memoryType = kMemScanLiveMemory;
  uint32_t flags = 0;
};

struct MemScanHandle {
  uint32_t flags = 0;
  bool sweepProcessIds = false;
};

struct MemScanProcess {
  uint32_t processId = 0;
  std::string name;
  std::string path;  ///< Empty when the process's modules cannot be listed.
};

struct MemScanRegion {
  bool wow64 = false;  ///< Said of this process, not of the one that is walked.
  uint64_t baseAddress = 0;
  uint64_t size = 0;
  uint32_t protection = 0;
  uint64_t allocationBase = 0;
  uint32_t allocationProtection = 0;
  uint32_t state = 0;
  uint32_t type = 0;
};

enum class MemScanStep { Continue = 0, Stop = 1 };
using MemScanProcessCallback = FunctionRef<MemScanStep(const MemScanProcess&)>;
using MemScanRegionCallback = FunctionRef<MemScanStep(const MemScanRegion&)>;

/// These two must run on one thread and must not overlap with another pair: use `MemScanScope`.
/// A failed start leaves the trace logs open and the server registered.
MemScanResult MemScanInitialize(const MemScanInitParams& params,
                                std::unique_ptr<MemScanHandle>& handle);
MemScanResult MemScanUninitialize(std::unique_ptr<MemScanHandle> handle);

/// A null handle lists from a snapshot. The callbacks may start further walks and reads.
MemScanResult MemScanEnumProcesses(const MemScanHandle* handle, MemScanProcessCallback callback);
MemScanResult MemScanEnumRegions(const MemScanHandle* handle, uint32_t processId,
                                 MemScanRegionCallback callback);
/// `bytesRead` never exceeds what was copied into the buffer, and is 0 on failure.
MemScanResult MemScanReadMemory(const MemScanHandle* handle, uint32_t processId, uint64_t address,
                                std::span<std::byte> buffer, bool allowPartial,
                                uint64_t& bytesRead);

/// One memory scan: waits for its turn, starts the client, once more as the process when that
/// fails, and stops it when the scope ends.
class MemScanScope : Pinned {
 public:
  explicit MemScanScope(const MemScanInitParams& params);
  ~MemScanScope();

  /// False when the client could not be started; the scan is then skipped.
  explicit operator bool() const { return handle_ != nullptr; }

  /// The handle of the scan that the calling thread runs, for the walks and the read; else null.
  static const MemScanHandle* Current();

 private:
  std::lock_guard<CriticalSection> turn_;
  std::unique_ptr<MemScanHandle> handle_;
  bool startedAsProcess_ = false;
};

}  // namespace vqsm
