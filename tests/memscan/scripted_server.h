/// A memory-scan server inside the test's process, for the answers that the stand-in never gives.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "vqsm/memory_server.h"

namespace vqsm {

struct ScriptedServer final : IVQMemCOMServer {
  struct Process {
    std::wstring path;  ///< Empty when the server is to find none.
    uint32_t exitCode = STILL_ACTIVE;
  };
  struct ReadAnswer {
    uint32_t result = TRUE;
    uint32_t arrayLength = 0;
    uint64_t bytesRead = 0;
    VARTYPE elementType = VT_UI1;
  };
  static constexpr char kFill = 'x';

  std::map<uint32_t, Process> processes;
  std::function<HRESULT(uint64_t address, VQMemRegionRecord&, uint64_t& returned)> query;
  ReadAnswer read;
  std::string failingMethod;

  int references = 0;
  std::map<uint64_t, uint32_t> openHandles;  ///< To the process id.
  std::set<uint32_t> accessMasks;
  uint32_t lastOpenedId = 0;

  STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references; }
  STDMETHODIMP_(ULONG) Release() override { return --references; }
  STDMETHODIMP AcquireDebugPrivileges() override { return Status(__func__); }

  STDMETHODIMP OpenProcess(uint64_t* process, uint32_t access, uint32_t, uint32_t id) override {
    accessMasks.insert(access);
    lastOpenedId = id;
    if (!processes.contains(id)) return E_HANDLE;
    *process = NewHandle(id);
    return S_OK;
  }
  STDMETHODIMP CloseHandle(uint32_t*, uint64_t handle) override {
    EXPECT_EQ(openHandles.erase(handle), 1u);
    return S_OK;
  }
  STDMETHODIMP CreateToolhelp32Snapshot(uint64_t* snapshot, uint32_t, uint32_t id) override {
    *snapshot = FAILED(Status(__func__)) ? UINT64_MAX : NewHandle(id);
    return S_OK;
  }
  STDMETHODIMP Process32First(uint32_t* result, uint64_t, VQMemProcessRecord* record) override {
    cursor_ = processes.begin();
    return List(__func__, result, record);
  }
  STDMETHODIMP Process32Next(uint32_t* result, uint64_t, VQMemProcessRecord* record) override {
    ++cursor_;
    return List(__func__, result, record);
  }
  STDMETHODIMP Module32First(uint32_t* result, uint64_t snapshot,
                             VQMemModuleRecord* record) override {
    *result = SUCCEEDED(GetProcessImageFileName(&record->path, snapshot, nullptr));
    return S_OK;
  }
  STDMETHODIMP Module32Next(uint32_t*, uint64_t, VQMemModuleRecord*) override { return E_NOTIMPL; }

  STDMETHODIMP VirtualQueryEx(uint64_t* returned, uint64_t, uint64_t address,
                              VQMemRegionRecord* record, uint64_t size) override {
    *returned = size;
    return query(address, *record, *returned);
  }
  STDMETHODIMP ReadProcessMemory(uint32_t* result, uint64_t, uint64_t, VARIANT* bytes, uint32_t,
                                 uint32_t, uint64_t* bytesRead) override {
    bytes->vt = VT_ARRAY | read.elementType;
    bytes->parray = SafeArrayCreateVector(read.elementType, 0, read.arrayLength);
    std::memset(bytes->parray->pvData, kFill, read.arrayLength);
    *result = read.result;
    *bytesRead = read.bytesRead;
    return Status(__func__);
  }
  STDMETHODIMP GetExitCodeProcess(uint32_t* result, uint64_t process, uint32_t* code) override {
    *result = TRUE;
    *code = processes.at(openHandles.at(process)).exitCode;
    return S_OK;
  }
  STDMETHODIMP GetProcessImageFileName(BSTR* path, uint64_t process, uint32_t*) override {
    const std::wstring& text = processes.at(openHandles.at(process)).path;
    if (text.empty()) return E_HANDLE;
    *path = SysAllocString(text.c_str());
    return S_OK;
  }

 private:
  HRESULT Status(const char* method) const { return failingMethod == method ? E_FAIL : S_OK; }

  uint64_t NewHandle(uint32_t processId) {
    openHandles[++lastHandle_] = processId;
    return lastHandle_;
  }

  HRESULT List(const char* method, uint32_t* result, VQMemProcessRecord* record) {
    *result = cursor_ != processes.end();
    if (*result) {
      record->processId = cursor_->first;
      record->exeName = SysAllocString((L"p" + std::to_wstring(cursor_->first)).c_str());
    }
    return Status(method);
  }

  uint64_t lastHandle_ = 1ull << 40;  // A 64-bit server's handles need not fit 32 bits.
  std::map<uint32_t, Process>::const_iterator cursor_;
};

}  // namespace vqsm
