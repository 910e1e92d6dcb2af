// The memory-scan client's walk over the regions of a process, and its reading of them.

#include <windows.h>

#include <algorithm>
#include <optional>

#include "host/util/os_info.h"
#include "memscan/mem_scan_client.h"
#include "memscan/server_connection.h"

namespace vqsm {
namespace {

constexpr uint32_t kAllProcessAccess = 0x1FFFFF;

MemScanRegion ToRegion(const VQMemRegionRecord& record) {
  return {.wow64 = g_isWow64,
          .baseAddress = record.baseAddress,
          .size = record.size,
          .protection = record.protection,
          .allocationBase = record.allocationBase,
          .allocationProtection = record.allocationProtection,
          .state = record.state,
          .type = record.type};
}

/// The contents of a one-dimensional array of bytes; none for any other value.
std::optional<std::span<const std::byte>> BytesOf(const VARIANT& value) {
  if ((value.vt & (VT_ARRAY | VT_BYREF)) != VT_ARRAY) return std::nullopt;
  const SAFEARRAY* array = value.parray;
  if (!array || array->cDims != 1 || array->cbElements != 1) return std::nullopt;
  return std::span(static_cast<const std::byte*>(array->pvData), array->rgsabound[0].cElements);
}

}  // namespace

MemScanResult MemScanEnumRegions(const MemScanHandle* /*handle*/, uint32_t processId,
                                 MemScanRegionCallback callback) {
  IVQMemCOMServer* server = ConnectedMemScanServer();
  if (!server) return MemScanResult::NoServer;
  ServerHandle process(*server);
  process.OpenProcess(kAllProcessAccess, processId);
  if (!process) return MemScanResult::OpenProcessFailed;

  for (uint64_t address = 0;;) {
    const bool first = address == 0;
    uint64_t returned = 0;
    VQMemRegionRecord record{};
    const HRESULT status =
        server->VirtualQueryEx(&returned, process.Get(), address, &record, sizeof(record));
    if (FAILED(status) || (first && returned == 0)) return MemScanResult::QueryFailed;
    if (!first && (status == S_FALSE || returned == 0)) break;
    if (callback(ToRegion(record)) == MemScanStep::Stop) break;

    const uint64_t next = record.baseAddress + record.size;
    if (next <= address || next < record.baseAddress || next == UINT64_MAX) break;
    address = next;
  }
  return MemScanResult::Ok;
}

MemScanResult MemScanReadMemory(const MemScanHandle* /*handle*/, uint32_t processId,
                                uint64_t address, std::span<std::byte> buffer, bool allowPartial,
                                uint64_t& bytesRead) {
  bytesRead = 0;
  IVQMemCOMServer* server = ConnectedMemScanServer();
  if (!server) return MemScanResult::NoServer;
  ServerHandle process(*server);
  process.OpenProcess(kAllProcessAccess, processId);
  if (!process) return MemScanResult::OpenProcessFailed;

  uint32_t complete = 0;
  uint64_t serverCount = 0;
  VARIANT value{};
  const ScopeExit release([&] { VariantClear(&value); });
  const HRESULT status = server->ReadProcessMemory(&complete, process.Get(), address, &value,
                                                   buffer.size(), allowPartial, &serverCount);
  const auto bytes = BytesOf(value);
  // The system's function fails also when it has read a part.
  const bool readEnough = complete || (allowPartial && serverCount != 0);
  if (FAILED(status) || !bytes || !readEnough) return MemScanResult::ReadFailed;
  if (bytes->size() > buffer.size() && !allowPartial) return MemScanResult::BufferTooSmall;

  const size_t copied = std::min(bytes->size(), buffer.size());
  std::copy_n(bytes->begin(), copied, buffer.begin());
  bytesRead = std::min<uint64_t>(serverCount, copied);
  return MemScanResult::Ok;
}

}  // namespace vqsm
