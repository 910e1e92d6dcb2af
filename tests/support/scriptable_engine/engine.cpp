// An engine without a will of its own: every export hands its call to the test program.
#include <windows.h>

#include "support/scriptable_engine/dispatch.h"

namespace {

// Tells the test program which copy is calling. Copies loaded from different paths are separate
// modules, each with its own globals.
wchar_t g_path[MAX_PATH];
vqsm::test::EngineDispatch* g_dispatch;

// `frame` points at the saved frame pointer, followed by the return address, so the first argument
// is word 2. No argument count is passed on: the receiver must know from the export's name how
// many words it may read.
uint32_t Forward(const char* name, const void* frame) {
  constexpr int kSavedFrameAndReturnAddress = 2;
  return g_dispatch(g_path, name,
                    static_cast<const uint32_t*>(frame) + kSavedFrameAndReturnAddress);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  GetModuleFileNameW(module, g_path, MAX_PATH);
  // A null module name means the program's own executable, so the function must be exported there,
  // not from another DLL.
  void* dispatch = reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(nullptr), vqsm::test::kEngineDispatchName));
  g_dispatch = reinterpret_cast<vqsm::test::EngineDispatch*>(dispatch);
  // Returning false makes the load fail in a program without the dispatch function, which is why
  // `Forward` can call `g_dispatch` unchecked.
  return g_dispatch != nullptr;
}

// The caller pops the arguments, so one shape serves every signature. `ScriptableEngine` takes the
// underscores off the names in its copy.
#define ENGINE_EXPORT(name)                             \
  extern "C" __declspec(dllexport) uint32_t _##name() { \
    return Forward(#name, __builtin_frame_address(0));  \
  }

// Each name passed on has no underscore, though the exported symbol has one. A name that
// `EngineExports` asks for must be listed here, or `ScriptableEngine` throws when it makes its
// copy.
ENGINE_EXPORT(ZNA_GetModuleInformation)
ENGINE_EXPORT(ZNA_Initialize)
ENGINE_EXPORT(ZNA_Uninitialize)
ENGINE_EXPORT(ZNA_ScanFile)
ENGINE_EXPORT(ZNA_ScanFileEx)
ENGINE_EXPORT(ZNA_ScanBootBlock)
ENGINE_EXPORT(ZNA_ScanMemory)
ENGINE_EXPORT(ZNA_ValidateDatabases)
ENGINE_EXPORT(ZNA_ReportScanningStatus)
ENGINE_EXPORT(ZNA_ReloadDatabases)
ENGINE_EXPORT(ZNA_AutoReloadOff)
ENGINE_EXPORT(ZNA_AutoReloadOn)
ENGINE_EXPORT(ZNA_CustomSettings)
ENGINE_EXPORT(ZNA_SetProgramDirectory)
ENGINE_EXPORT(ZNA_SetProgramDirectoryW)
ENGINE_EXPORT(VQE_CheckFileInWhiteList)
ENGINE_EXPORT(VQE_QueryRevokedList)
ENGINE_EXPORT(VQE_QueryRevocationSerial)
ENGINE_EXPORT(VQE_IsSignatureVerificationSupported)
ENGINE_EXPORT(VQE_SlidingBufferHandler)
ENGINE_EXPORT(VQE_MakeCustomUpstream)
ENGINE_EXPORT(VQE_CleanCustomUpstreamData)
ENGINE_EXPORT(ZNASE_ScanSystem)
ENGINE_EXPORT(ZNASE_ScanFile)
ENGINE_EXPORT(ZNASE_CleanSystem)
ENGINE_EXPORT(ZNASE_Initialize)
ENGINE_EXPORT(ZNASE_RestoreObject)
ENGINE_EXPORT(ZNASE_FreeBuffer)
ENGINE_EXPORT(KMT_Initialize)
ENGINE_EXPORT(KMT_TranslateZnaInfToZnaSE)
ENGINE_EXPORT(KMT_ConsistencyScanRequest)
ENGINE_EXPORT(KMT_IsSystemWideInfection)
ENGINE_EXPORT(KMT_ExecuteDynamicMethod)
ENGINE_EXPORT(NG_StartScan)
ENGINE_EXPORT(NG_GetObjectData)
ENGINE_EXPORT(NG_SetObjectData)
