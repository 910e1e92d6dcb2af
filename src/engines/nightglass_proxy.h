/// The proxy of the rootkit engine. Its calls need a use of the engine, like those of the base. Any
/// thread may make them.
#pragma once

#include "engines/engine_proxy.h"
#include "vqsm/rootkit_engine.h"

namespace vqsm {

class INightglassZnaApiDllWrap : public IZnaApiDllWrap {
 public:
  // A fault inside these ends the process.
  uint32_t StartScan(uint32_t mode, uint32_t flags, const wchar_t* target,
                     const NgScanContext& context, HANDLE userToken, NgScanCallback callback);
  uint32_t GetObjectData(const void* descriptor, void* buffer, uint32_t size, uint32_t& dataSize);

 protected:
  std::vector<EngineExport> ExtensionExports() override;

 private:
  NG_StartScan_t* startScan_ = nullptr;
  NG_GetObjectData_t* getObjectData_ = nullptr;
  NG_SetObjectData_t* setObjectData_ = nullptr;
};

std::unique_ptr<INightglassZnaApiDllWrap> CreateNightglassZnaApiDllWrapProxy();

}  // namespace vqsm
