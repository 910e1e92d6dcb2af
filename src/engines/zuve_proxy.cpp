#include "engines/zuve_proxy.h"

namespace vqsm {

std::vector<EngineExport> IZuveZnaApiDllWrap::ExtensionExports() {
  using enum EngineFunction;
  constexpr Export kOptional = Export::Optional;
  return {
      {{seScanSystem, "ZNASE_ScanSystem", kOptional}, SeScanSystem},
      {{seScanFile, "ZNASE_ScanFile", kOptional}, SeScanFile},
      {{seCleanSystem, "ZNASE_CleanSystem", kOptional}, SeCleanSystem},
      {{seInitialize, "ZNASE_Initialize", kOptional}, SeInitialize},
      {{seRestoreObject, "ZNASE_RestoreObject", kOptional}, SeRestoreObject},
      {{seFreeBuffer, "ZNASE_FreeBuffer", kOptional}, SeFreeBuffer},
      {{kmtInitialize, "KMT_Initialize"}, KmtInitialize},
      {{kmtTranslate, "KMT_TranslateZnaInfToZnaSE"}, KmtTranslate},
      {{kmtConsistencyScanRequest, "KMT_ConsistencyScanRequest", kOptional},
       KmtConsistencyScanRequest},
      {{kmtIsSystemWideInfection, "KMT_IsSystemWideInfection", kOptional},
       KmtIsSystemWideInfection},
      {{kmtExecuteDynamicMethod, "KMT_ExecuteDynamicMethod", kOptional}, KmtExecuteDynamicMethod},
  };
}

std::unique_ptr<IZuveZnaApiDllWrap> CreateZuveZnaApiDllWrapProxy() {
  return std::make_unique<ZnaApiDllWrapProxyImpl<IZuveZnaApiDllWrap>>();
}

}  // namespace vqsm
