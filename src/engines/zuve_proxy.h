/// The further exports of a system-scan engine. Any thread may call them, while it holds an
/// `EngineUseGuard` that `Offers` the one that it calls.
#pragma once

#include <memory>
#include <vector>

#include "engines/engine_proxy.h"
#include "vqsm/system_engine.h"

namespace vqsm {

class IZuveZnaApiDllWrap : public IZnaApiDllWrap {
 public:
  ZNASE_ScanSystem_t* seScanSystem = nullptr;
  ZNASE_ScanFile_t* seScanFile = nullptr;
  ZNASE_CleanSystem_t* seCleanSystem = nullptr;
  ZNASE_Initialize_t* seInitialize = nullptr;
  ZNASE_RestoreObject_t* seRestoreObject = nullptr;
  ZNASE_FreeBuffer_t* seFreeBuffer = nullptr;
  KMT_Initialize_t* kmtInitialize = nullptr;
  KMT_TranslateZnaInfToZnaSE_t* kmtTranslate = nullptr;
  KMT_ConsistencyScanRequest_t* kmtConsistencyScanRequest = nullptr;
  KMT_IsSystemWideInfection_t* kmtIsSystemWideInfection = nullptr;
  KMT_ExecuteDynamicMethod_t* kmtExecuteDynamicMethod = nullptr;

 protected:
  std::vector<EngineExport> ExtensionExports() override;
};

std::unique_ptr<IZuveZnaApiDllWrap> CreateZuveZnaApiDllWrapProxy();

}  // namespace vqsm
