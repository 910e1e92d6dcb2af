// The two ways in which the memory-scan client lists processes.

#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <string_view>
#include <utility>

#include "host/util/bounded_text.h"
#include "host/util/text.h"
#include "memscan/mem_scan_client.h"
#include "memscan/server_connection.h"

namespace vqsm {
namespace {

constexpr uint32_t kIdleProcessId = 0;
constexpr uint32_t kProcessIdStep = 4;
/// The sweep ends after a whole block of this many ids without a live process.
constexpr uint32_t kSweepBlock = 10000;
constexpr wchar_t kUnknownImagePath[] = L"vqmem_provided_path";

/// Frees a string of the server and gives its text.
std::wstring TakeString(BSTR& text) {
  const ScopeExit release([&] { SysFreeString(std::exchange(text, nullptr)); });
  return std::wstring(TextOrEmpty<wchar_t>(text));
}

/// Cut while it is wide: in a double-byte code page a character may end in a backslash's byte.
std::string ExecutableName(std::wstring_view path) {
  const size_t start = path.rfind(L'\\') + 1;
  return WideToAnsi(start < path.size() ? path.substr(start) : path);
}

std::string FirstModulePath(IVQMemCOMServer& server, uint32_t processId) {
  // To a module snapshot this id means the caller, that is the server itself.
  if (processId == kIdleProcessId) return {};
  ServerHandle snapshot(server);
  snapshot.OpenSnapshot(TH32CS_SNAPMODULE, processId);
  if (!snapshot) return {};

  uint32_t found = 0;
  VQMemModuleRecord record{};
  const HRESULT status = server.Module32First(&found, snapshot.Get(), &record);
  const std::wstring path = TakeString(record.path);
  return SUCCEEDED(status) && found ? WideToAnsi(path) : std::string();
}

MemScanResult ListFromSnapshot(IVQMemCOMServer& server, MemScanProcessCallback callback) {
  ServerHandle snapshot(server);
  snapshot.OpenSnapshot(TH32CS_SNAPPROCESS, 0);
  if (!snapshot) return MemScanResult::SnapshotFailed;

  for (bool first = true;; first = false) {
    uint32_t found = 0;
    VQMemProcessRecord record{};
    const HRESULT status = first ? server.Process32First(&found, snapshot.Get(), &record)
                                 : server.Process32Next(&found, snapshot.Get(), &record);
    const std::wstring name = TakeString(record.exeName);
    if (FAILED(status) || (first && !found)) return MemScanResult::ProcessEntryFailed;
    if (!found) return MemScanResult::Ok;

    const MemScanProcess process{.processId = record.processId,
                                 .name = ExecutableName(name),
                                 .path = FirstModulePath(server, record.processId)};
    if (callback(process) == MemScanStep::Stop) return MemScanResult::Ok;
  }
}

bool IsServerLost(HRESULT status) {
  return (FAILED(status) && HRESULT_FACILITY(status) == FACILITY_RPC) ||
         status == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) ||
         status == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED) ||
         status == HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE);
}

bool IsAlive(IVQMemCOMServer& server, const ServerHandle& process) {
  uint32_t answered = 0;
  uint32_t exitCode = 0;
  return SUCCEEDED(server.GetExitCodeProcess(&answered, process.Get(), &exitCode)) &&
         exitCode == STILL_ACTIVE;
}

MemScanProcess Describe(IVQMemCOMServer& server, const ServerHandle& process, uint32_t processId) {
  BSTR text = nullptr;
  uint32_t length = 0;
  const HRESULT status = server.GetProcessImageFileName(&text, process.Get(), &length);
  std::wstring path = TakeString(text);
  if (status == E_HANDLE || path.empty()) path = kUnknownImagePath;
  return {.processId = processId, .name = ExecutableName(path), .path = WideToAnsi(path)};
}

MemScanResult ListBySweeping(IVQMemCOMServer& server, MemScanProcessCallback callback) {
  bool foundInBlock = false;
  for (uint64_t id = 0; id <= UINT32_MAX; id += kProcessIdStep) {
    if (id != 0 && id % kSweepBlock == 0 && !std::exchange(foundInBlock, false)) break;

    const auto processId = static_cast<uint32_t>(id);
    ServerHandle process(server);
    // Without a server every id looks unused, and the list would pass for complete.
    if (IsServerLost(process.OpenProcess(PROCESS_QUERY_INFORMATION, processId))) {
      return MemScanResult::NoServer;
    }
    if (!process || !IsAlive(server, process)) continue;
    foundInBlock = true;
    if (callback(Describe(server, process, processId)) == MemScanStep::Stop) break;
  }
  return MemScanResult::Ok;
}

}  // namespace

MemScanResult MemScanEnumProcesses(const MemScanHandle* handle, MemScanProcessCallback callback) {
  IVQMemCOMServer* server = ConnectedMemScanServer();
  if (!server) return MemScanResult::NoServer;
  return handle && handle->sweepProcessIds ? ListBySweeping(*server, callback)
                                           : ListFromSnapshot(*server, callback);
}

}  // namespace vqsm
