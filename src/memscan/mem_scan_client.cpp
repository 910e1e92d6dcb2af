#include "memscan/mem_scan_client.h"

#include <windows.h>

#include <atomic>
#include <optional>
#include <utility>

#include "host/util/boundary.h"
#include "host/util/impersonation.h"
#include "host/util/os_info.h"
#include "memscan/server_connection.h"
#include "memscan/server_registration.h"
#include "memscan/trace_log.h"

namespace vqsm {
namespace {

struct ServerReleaser {
  void operator()(IVQMemCOMServer* server) const { server->Release(); }
};
using ServerPointer = std::unique_ptr<IVQMemCOMServer, ServerReleaser>;

/// Touched only by the thread that `g_clientThread` names. Plain pointers, since no call into
/// another process may be made while the library unloads.
IVQMemCOMServer* g_server = nullptr;
const MemScanHandle* g_currentHandle = nullptr;
std::atomic<DWORD> g_clientThread = 0;

bool IsClientThread() { return g_clientThread == GetCurrentThreadId(); }

CriticalSection& TurnLock() {
  static CriticalSection lock;
  return lock;
}

/// Logs a failed call. True when there was one.
bool LogIfFailed(HRESULT status, const wchar_t* call) {
  if (SUCCEEDED(status)) return false;
  MemScanLogError(L"%ls: %x GetLastError: %d", call, status, GetLastError());
  return true;
}

ServerPointer CreateServer() {
  MemScanLogDebug(g_isWow64 ? L"Using 64bit COM Server" : L"Using 32bit COM Server");
  const DWORD context = CLSCTX_LOCAL_SERVER | (g_isWow64 ? CLSCTX_ACTIVATE_64_BIT_SERVER : 0);
  void* object = nullptr;
  const HRESULT status =
      CoCreateInstance(CLSID_VQMemCOMServer, nullptr, context, IID_IVQMemCOMServer, &object);
  if (LogIfFailed(status, L"CoCreateInstance")) return nullptr;
  return ServerPointer(static_cast<IVQMemCOMServer*>(object));
}

}  // namespace

IVQMemCOMServer* ConnectedMemScanServer() { return IsClientThread() ? g_server : nullptr; }

MemScanResult MemScanInitialize(const MemScanInitParams& params,
                                std::unique_ptr<MemScanHandle>& handle) {
  OpenMemScanLogs();
  if (params.memoryType != kMemScanLiveMemory) return MemScanResult::BadMemoryType;

  MemScanLogDebug(L"Init with MEMTYPE_LIVE");
  if (!RegisterMemScanServer()) MemScanLogError(L"RegisterCOM: Failed");

  if (LogIfFailed(CoInitialize(nullptr), L"CoInitialize")) return MemScanResult::ComUnavailable;
  ScopeExit leaveApartment([] { CoUninitialize(); });
  ServerPointer server = CreateServer();
  if (!server) return MemScanResult::ServerUnavailable;
  // The spelling is the one that the logs' readers know.
  if (LogIfFailed(server->AcquireDebugPrivileges(), L"AquireDebugPrivileges")) {
    return MemScanResult::NoDebugPrivilege;
  }

  handle = std::make_unique<MemScanHandle>(MemScanHandle{
      .flags = params.flags, .sweepProcessIds = (params.flags & kMemScanSweepProcessIds) != 0});
  leaveApartment.Dismiss();
  g_server = server.release();
  g_currentHandle = handle.get();
  g_clientThread = GetCurrentThreadId();
  MemScanLogDebug(L"Init Successful");
  return MemScanResult::Ok;
}

MemScanResult MemScanUninitialize(std::unique_ptr<MemScanHandle> /*handle*/) {
  if (IsClientThread()) {
    g_clientThread = 0;
    g_currentHandle = nullptr;
    std::exchange(g_server, nullptr)->Release();
    CoUninitialize();
  }
  UnregisterMemScanServer();
  CloseMemScanLogs();
  return MemScanResult::Ok;
}

MemScanScope::MemScanScope(const MemScanInitParams& params) : turn_(TurnLock()) {
  // The lock lets its owner in again, but a scan inside a scan would stop the outer one's client.
  if (IsClientThread()) return;
  if (MemScanInitialize(params, handle_) == MemScanResult::Ok) return;

  const ActAsProcess asProcess;
  startedAsProcess_ = MemScanInitialize(params, handle_) == MemScanResult::Ok;
}

MemScanScope::~MemScanScope() {
  if (!handle_) return;
  // Who could not write the registration cannot remove it either.
  std::optional<ActAsProcess> asProcess;
  if (startedAsProcess_) asProcess.emplace();
  AtBoundary(MemScanResult::Ok, [this] { return MemScanUninitialize(std::move(handle_)); });
}

const MemScanHandle* MemScanScope::Current() {
  return IsClientThread() ? g_currentHandle : nullptr;
}

}  // namespace vqsm
