#include "memory_server/server_object.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <tuple>

#include "vqsm/memory_server.h"

namespace memory_server {
namespace {

constexpr DWORD kLongestPath = 32768;

std::atomic<uint32_t> g_objectCount = 0;

HRESULT LastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

/// For handles and addresses alike.
void* Narrow(uint64_t value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }
uint64_t Widen(const void* value) { return reinterpret_cast<uintptr_t>(value); }

HRESULT ListResult(bool found, uint32_t* result) {
  *result = found;
  return found || GetLastError() == ERROR_NO_MORE_FILES ? S_OK : LastErrorResult();
}

HRESULT ListProcess(decltype(&Process32NextW) step, uint32_t* result, uint64_t snapshot,
                    VQMemProcessRecord* record) {
  PROCESSENTRY32W entry{.dwSize = sizeof(entry)};
  if (!step(Narrow(snapshot), &entry)) return ListResult(false, result);
  record->processId = entry.th32ProcessID;
  return SysReAllocString(&record->exeName, entry.szExeFile) ? ListResult(true, result)
                                                             : E_OUTOFMEMORY;
}

HRESULT ListModule(decltype(&Module32NextW) step, uint32_t* result, uint64_t snapshot,
                   VQMemModuleRecord* record) {
  MODULEENTRY32W entry{.dwSize = sizeof(entry)};
  if (!step(Narrow(snapshot), &entry)) return ListResult(false, result);
  return SysReAllocString(&record->path, entry.szExePath) ? ListResult(true, result)
                                                          : E_OUTOFMEMORY;
}

/// How many of the bytes lie before the first page that is missing, closed or a stack's guard.
uint32_t ReadableLength(HANDLE process, uint64_t address, uint32_t size) {
  uint64_t end = address;
  MEMORY_BASIC_INFORMATION region;
  while (end - address < size && end <= UINTPTR_MAX &&
         VirtualQueryEx(process, Narrow(end), &region, sizeof(region)) &&
         region.State == MEM_COMMIT && !(region.Protect & (PAGE_NOACCESS | PAGE_GUARD))) {
    end = Widen(region.BaseAddress) + region.RegionSize;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(end - address, size));
}

class ServerObject final : public IVQMemCOMServer {
 public:
  ServerObject() { ++g_objectCount; }
  ~ServerObject() { --g_objectCount; }

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    *object = iid == IID_IUnknown || iid == IID_IVQMemCOMServer ? this : nullptr;
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --references_;
    if (left == 0) std::default_delete<ServerObject>()(this);
    return left;
  }

  /// Succeeds also for a user who lacks the privilege, whose own processes can still be read.
  STDMETHODIMP AcquireDebugPrivileges() override {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) {
      return LastErrorResult();
    }
    const std::unique_ptr<void, decltype(&::CloseHandle)> owner(token, &::CloseHandle);
    TOKEN_PRIVILEGES wanted{.PrivilegeCount = 1,
                            .Privileges = {{.Attributes = SE_PRIVILEGE_ENABLED}}};
    const bool adjusted =
        LookupPrivilegeValueW(nullptr, SE_DEBUG_NAME, &wanted.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &wanted, 0, nullptr, nullptr);
    return adjusted ? S_OK : LastErrorResult();
  }

  STDMETHODIMP OpenProcess(uint64_t* process, uint32_t access, uint32_t inherit,
                           uint32_t processId) override {
    *process = Widen(::OpenProcess(access, inherit != 0, processId));
    return *process ? S_OK : E_HANDLE;
  }

  STDMETHODIMP CloseHandle(uint32_t* result, uint64_t handle) override {
    *result = ::CloseHandle(Narrow(handle));
    return *result ? S_OK : LastErrorResult();
  }

  STDMETHODIMP CreateToolhelp32Snapshot(uint64_t* snapshot, uint32_t flags,
                                        uint32_t processId) override {
    HANDLE handle = ::CreateToolhelp32Snapshot(flags, processId);
    *snapshot = handle == INVALID_HANDLE_VALUE ? 0 : Widen(handle);
    return *snapshot ? S_OK : E_HANDLE;
  }

  STDMETHODIMP Process32First(uint32_t* result, uint64_t snapshot,
                              VQMemProcessRecord* record) override {
    return ListProcess(Process32FirstW, result, snapshot, record);
  }
  STDMETHODIMP Process32Next(uint32_t* result, uint64_t snapshot,
                             VQMemProcessRecord* record) override {
    return ListProcess(Process32NextW, result, snapshot, record);
  }
  STDMETHODIMP Module32First(uint32_t* result, uint64_t snapshot,
                             VQMemModuleRecord* record) override {
    return ListModule(Module32FirstW, result, snapshot, record);
  }
  STDMETHODIMP Module32Next(uint32_t* result, uint64_t snapshot,
                            VQMemModuleRecord* record) override {
    return ListModule(Module32NextW, result, snapshot, record);
  }

  STDMETHODIMP VirtualQueryEx(uint64_t* bytesReturned, uint64_t process, uint64_t address,
                              VQMemRegionRecord* record, uint64_t recordSize) override {
    *bytesReturned = 0;
    if (recordSize < sizeof(*record)) return E_INVALIDARG;
    if (address > UINTPTR_MAX) return S_FALSE;
    MEMORY_BASIC_INFORMATION region;
    if (!::VirtualQueryEx(Narrow(process), Narrow(address), &region, sizeof(region))) {
      return GetLastError() == ERROR_INVALID_PARAMETER ? S_FALSE : LastErrorResult();
    }
    *record = {.baseAddress = Widen(region.BaseAddress),
               .allocationBase = Widen(region.AllocationBase),
               .allocationProtection = region.AllocationProtect,
               .size = region.RegionSize,
               .state = region.State,
               .protection = region.Protect,
               .type = region.Type};
    *bytesReturned = sizeof(*record);
    return S_OK;
  }

  STDMETHODIMP ReadProcessMemory(uint32_t* result, uint64_t process, uint64_t address,
                                 VARIANT* bytes, uint32_t size, uint32_t allowPartial,
                                 uint64_t* bytesRead) override {
    *result = FALSE;
    *bytesRead = 0;
    VariantInit(bytes);
    const uint32_t count = ReadableLength(Narrow(process), address, size);
    if (count < size && (count == 0 || !allowPartial)) {
      return HRESULT_FROM_WIN32(ERROR_PARTIAL_COPY);
    }

    std::unique_ptr<SAFEARRAY, decltype(&SafeArrayDestroy)> array(
        SafeArrayCreateVector(VT_UI1, 0, count), &SafeArrayDestroy);
    if (!array) return E_OUTOFMEMORY;
    if (!::ReadProcessMemory(Narrow(process), Narrow(address), array->pvData, count, nullptr)) {
      return LastErrorResult();
    }
    bytes->vt = VT_ARRAY | VT_UI1;
    bytes->parray = array.release();
    *result = TRUE;
    *bytesRead = count;
    return S_OK;
  }

  STDMETHODIMP GetExitCodeProcess(uint32_t* result, uint64_t process, uint32_t* exitCode) override {
    DWORD code = 0;
    *result = ::GetExitCodeProcess(Narrow(process), &code);
    *exitCode = code;
    return *result ? S_OK : LastErrorResult();
  }

  STDMETHODIMP GetProcessImageFileName(BSTR* path, uint64_t process, uint32_t* length) override {
    wchar_t text[kLongestPath];
    *length = GetProcessImageFileNameW(Narrow(process), text, std::size(text));
    *path = *length ? SysAllocStringLen(text, *length) : nullptr;
    return *path ? S_OK : E_HANDLE;
  }

 private:
  std::atomic<ULONG> references_ = 0;
};

}  // namespace

HRESULT CreateServerObject(REFIID iid, void** object) {
  std::unique_ptr<ServerObject> server(new (std::nothrow) ServerObject);
  if (!server) return E_OUTOFMEMORY;
  const HRESULT status = server->QueryInterface(iid, object);
  // From here on the object's references own it.
  if (SUCCEEDED(status)) std::ignore = server.release();
  return status;
}

bool HasServerObjects() { return g_objectCount != 0; }

}  // namespace memory_server
