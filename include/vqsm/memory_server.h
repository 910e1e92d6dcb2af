/// The memory-scan server: a COM object in "VQMemCOMServer32.dll" ("VQMemCOMServer64.dll" on 64-bit
/// Windows) beside the host's executable, which runs in the system's DLL surrogate. The scanner
/// manager registers it for the length of each memory scan.
///
/// Every method mirrors the system function of its name. That function's result comes first, and
/// handles and addresses are widened to 64 bits. `memory_server.idl` describes the same interface
/// for the type library by which the calls are marshalled: change both together.
#pragma once

#include <windows.h>

#include <oleauto.h>
#include <unknwn.h>

#include "vqsm/abi.h"

static const CLSID CLSID_VQMemCOMServer = {
    0x600B52DC, 0xDE32, 0x41FF, {0xA8, 0x23, 0x59, 0x33, 0x75, 0x75, 0xB8, 0x65}};
static const IID IID_IVQMemCOMServer = {
    0xF144FC2A, 0x12C9, 0x40D8, {0xA4, 0x1E, 0xFE, 0x51, 0x4F, 0x2E, 0x63, 0x00}};
/// The type library, version 1.0.
static const GUID LIBID_VQMemCOMServer = {
    0x4DD459A2, 0x8448, 0x49BB, {0x89, 0x59, 0xB1, 0xF7, 0x79, 0x87, 0xC3, 0x04}};

/// Reserved fields are the server's own; the scanner manager passes zeros and reads none of them.
typedef struct VQMemProcessRecord {
  uint32_t reserved0[2];
  uint32_t processId;
  uint32_t reserved1;
  uint64_t reserved2[3];
  uint32_t reserved3;
  BSTR exeName;  ///< Freed by the caller.
} VQMemProcessRecord;
VQSM_PIN_SIZE(VQMemProcessRecord, 48);
VQSM_PIN_OFFSET(VQMemProcessRecord, processId, 8);
VQSM_PIN_OFFSET(VQMemProcessRecord, exeName, 44);

typedef struct VQMemModuleRecord {
  uint64_t reserved0[6];
  uint32_t reserved1;
  BSTR path;  ///< Freed by the caller.
} VQMemModuleRecord;
VQSM_PIN_SIZE(VQMemModuleRecord, 56);
VQSM_PIN_OFFSET(VQMemModuleRecord, path, 52);

/// Laid out as the system's `MEMORY_BASIC_INFORMATION64`, and with its values.
typedef struct VQMemRegionRecord {
  uint64_t baseAddress;
  uint64_t allocationBase;
  uint32_t allocationProtection;
  uint32_t reserved0;
  uint64_t size;
  uint32_t state;
  uint32_t protection;
  uint32_t type;
  uint32_t reserved1;
} VQMemRegionRecord;
VQSM_PIN_SIZE(VQMemRegionRecord, 48);
VQSM_PIN_OFFSET(VQMemRegionRecord, allocationBase, 8);
VQSM_PIN_OFFSET(VQMemRegionRecord, allocationProtection, 16);
VQSM_PIN_OFFSET(VQMemRegionRecord, size, 24);
VQSM_PIN_OFFSET(VQMemRegionRecord, state, 32);
VQSM_PIN_OFFSET(VQMemRegionRecord, protection, 36);
VQSM_PIN_OFFSET(VQMemRegionRecord, type, 40);

// <tlhelp32.h> and <psapi.h> define some of the methods' names as macros. Who includes one of them
// does so first, and calls the system's functions by their full names.
#undef Process32First
#undef Process32Next
#undef Module32First
#undef Module32Next
#undef GetProcessImageFileName

// clang-format off
#undef INTERFACE
#define INTERFACE IVQMemCOMServer
DECLARE_INTERFACE_(IVQMemCOMServer, IUnknown) {
#ifndef __cplusplus
  STDMETHOD(QueryInterface)(THIS_ REFIID iid, void** object) PURE;
  STDMETHOD_(ULONG, AddRef)(THIS) PURE;
  STDMETHOD_(ULONG, Release)(THIS) PURE;
#endif
  STDMETHOD(AcquireDebugPrivileges)(THIS) PURE;
  /// `E_HANDLE` when the process cannot be opened.
  STDMETHOD(OpenProcess)(THIS_ uint64_t* process, uint32_t access, uint32_t inherit,
                         uint32_t processId) PURE;
  STDMETHOD(CloseHandle)(THIS_ uint32_t* result, uint64_t handle) PURE;
  STDMETHOD(CreateToolhelp32Snapshot)(THIS_ uint64_t* snapshot, uint32_t flags,
                                      uint32_t processId) PURE;
  /// These four tell the end of the list by success with a result of 0.
  STDMETHOD(Process32First)(THIS_ uint32_t* result, uint64_t snapshot,
                            VQMemProcessRecord* record) PURE;
  STDMETHOD(Process32Next)(THIS_ uint32_t* result, uint64_t snapshot,
                           VQMemProcessRecord* record) PURE;
  STDMETHOD(Module32First)(THIS_ uint32_t* result, uint64_t snapshot,
                           VQMemModuleRecord* record) PURE;
  /// The scanner manager never calls this one.
  STDMETHOD(Module32Next)(THIS_ uint32_t* result, uint64_t snapshot,
                          VQMemModuleRecord* record) PURE;
  /// `S_FALSE` beyond the end of the address space.
  STDMETHOD(VirtualQueryEx)(THIS_ uint64_t* bytesReturned, uint64_t process, uint64_t address,
                            VQMemRegionRecord* record, uint64_t recordSize) PURE;
  /// `bytes` receives a `SAFEARRAY` of bytes. With `allowPartial`, a readable beginning is enough.
  STDMETHOD(ReadProcessMemory)(THIS_ uint32_t* result, uint64_t process, uint64_t address,
                               VARIANT* bytes, uint32_t size, uint32_t allowPartial,
                               uint64_t* bytesRead) PURE;
  STDMETHOD(GetExitCodeProcess)(THIS_ uint32_t* result, uint64_t process,
                                uint32_t* exitCode) PURE;
  /// `E_HANDLE` when the process has no image name.
  STDMETHOD(GetProcessImageFileName)(THIS_ BSTR* path, uint64_t process, uint32_t* length) PURE;
};
#undef INTERFACE
// clang-format on
