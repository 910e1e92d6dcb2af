#include "engines/engine_proxy.h"

#include <cstring>

#include "host/crash/fault_guard.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr int kUnloadChecks = 200;
constexpr DWORD kUnloadPauseMs = 50;

uint32_t BitOf(EngineFunction id) {
  return id < EngineFunction::None ? 1U << static_cast<uint32_t>(id) : 0;
}

bool IsBound(const ExportTableEntry& entry) {
  FARPROC function = nullptr;
  std::memcpy(static_cast<void*>(&function), entry.destination, sizeof(function));
  return function != nullptr;
}

}  // namespace

std::vector<EngineExport> IZnaApiDllWrap::AllExports() {
  using Id = EngineFunction;
  constexpr Export kOptional = Export::Optional;
  std::vector<EngineExport> exports = {
      {{getModuleInformation_, "ZNA_GetModuleInformation"}},
      {{initialize_, "ZNA_Initialize"}},
      {{uninitialize_, "ZNA_Uninitialize"}},
      {{scanFile_, "ZNA_ScanFile"}, Id::ScanFile},
      {{scanBootBlock_, "ZNA_ScanBootBlock"}, Id::ScanBootBlock},
      {{scanMemory_, "ZNA_ScanMemory"}, Id::ScanMemory},
      {{validateDatabases_, "ZNA_ValidateDatabases"}, Id::ValidateDatabases},
      {{reportScanningStatus_, "ZNA_ReportScanningStatus"}, Id::ReportScanningStatus},
      {{reloadDatabases_, "ZNA_ReloadDatabases"}},
      {{autoReloadOff_, "ZNA_AutoReloadOff"}},
      {{autoReloadOn_, "ZNA_AutoReloadOn"}},
      {{customSettings_, "ZNA_CustomSettings"}, Id::CustomSettings},
      {{setProgramDirectory_, "ZNA_SetProgramDirectory", kOptional}, Id::SetProgramDirectory},
      {{setProgramDirectoryW_, "ZNA_SetProgramDirectoryW", kOptional}, Id::SetProgramDirectoryW},
      {{scanFileEx_, "ZNA_ScanFileEx", kOptional}, Id::ScanFileEx},
      {{checkFileInWhiteList_, "VQE_CheckFileInWhiteList", kOptional}, Id::CheckFileInWhiteList},
      {{queryRevokedList_, "VQE_QueryRevokedList", kOptional}, Id::QueryRevokedList},
      {{queryRevocationSerial_, "VQE_QueryRevocationSerial", kOptional}, Id::QueryRevocationSerial},
      {{isSignatureVerificationSupported_, "VQE_IsSignatureVerificationSupported", kOptional},
       Id::IsSignatureVerificationSupported},
      {{slidingBufferHandler_, "VQE_SlidingBufferHandler", kOptional}, Id::SlidingBufferHandler},
      {{makeCustomUpstream_, "VQE_MakeCustomUpstream", kOptional}, Id::MakeCustomUpstream},
      {{cleanCustomUpstreamData_, "VQE_CleanCustomUpstreamData", kOptional},
       Id::CleanCustomUpstreamData},
  };
  for (const EngineExport& row : ExtensionExports()) exports.push_back(row);
  return exports;
}

bool IZnaApiDllWrap::BindExports(HMODULE module) {
  for (const EngineExport& row : AllExports()) {
    if (!ResolveExportTable(module, {&row.entry, 1})) {
      ClearExports();
      return false;
    }
    if (IsBound(row.entry)) boundFunctions_ |= BitOf(row.id);
  }
  return true;
}

void IZnaApiDllWrap::ClearExports() {
  boundFunctions_ = 0;
  for (const EngineExport& row : AllExports()) {
    std::memset(row.entry.destination, 0, sizeof(FARPROC));
  }
}

bool IZnaApiDllWrap::IsFunctionSupported(EngineFunction id) {
  const EngineUseGuard use(this);
  return use && (boundFunctions_ & BitOf(id)) != 0;
}

bool IZnaApiDllWrap::WaitForUsers() const {
  for (int check = 0; check < kUnloadChecks; ++check) {
    if (useCount_ == 0) return true;
    Sleep(kUnloadPauseMs);
  }
  return false;
}

bool IZnaApiDllWrap::SetProgramDirectory(const std::wstring& folder) {
  if (setProgramDirectoryW_) {
    setProgramDirectoryW_(folder.c_str());
  } else if (setProgramDirectory_) {
    setProgramDirectory_(WideToAnsi(folder).c_str());
  }
  return setProgramDirectoryW_ || setProgramDirectory_;
}

bool IZnaApiDllWrap::CallInitialize() {
  if (CallGuarded(initialize_) == 0) return false;
  initialized_ = true;
  return true;
}

bool IZnaApiDllWrap::CallUninitialize() {
  if (!initialized_) return false;
  const uint32_t result = CallGuarded(uninitialize_);
  initialized_ = false;
  return result != 0;
}

uint32_t IZnaApiDllWrap::CustomSettings(const char* text) {
  return CallGuarded([&] { return customSettings_(text); });
}

uint32_t IZnaApiDllWrap::ScanBootBlock(uint32_t drive, uint32_t target, uint32_t sectorSize,
                                       bool disinfect, uint32_t contextId) {
  return CallGuarded(
      [&] { return scanBootBlock_(drive, target, sectorSize, disinfect, contextId); });
}

uint32_t IZnaApiDllWrap::ScanMemory(uint32_t value, uint32_t contextId) {
  return CallGuarded([&] { return scanMemory_(value, contextId); });
}

uint32_t IZnaApiDllWrap::ReportScanningStatus() { return CallGuarded(reportScanningStatus_); }

uint32_t IZnaApiDllWrap::ScanFileEx(const ZnaScanFileExRequest& request) {
  return CallGuarded([&] { return scanFileEx_(&request); });
}

uint32_t IZnaApiDllWrap::ScanFile(const char* name, uint32_t parent, uint32_t flags,
                                  uint32_t contextId) {
  return CallGuarded([&] { return scanFile_(name, parent, flags, contextId); });
}

uint32_t IZnaApiDllWrap::SlidingBufferHandler(const SlidingBufferRequest& request,
                                              SlidingBufferReply& reply) {
  return CallGuarded([&] { return slidingBufferHandler_(&request, &reply); });
}

uint32_t IZnaApiDllWrap::MakeCustomUpstream(uint32_t a, uint32_t b) {
  return CallGuarded([&] { return makeCustomUpstream_(a, b); });
}

uint32_t IZnaApiDllWrap::CleanCustomUpstreamData(uint32_t a) {
  return CallGuarded([&] { return cleanCustomUpstreamData_(a); });
}

uint32_t IZnaApiDllWrap::ReloadDatabases() { return CallGuarded(reloadDatabases_); }

uint32_t IZnaApiDllWrap::SetAutoReload(bool on) {
  return CallGuarded(on ? autoReloadOn_ : autoReloadOff_);
}

uint32_t IZnaApiDllWrap::ValidateDatabases(uint32_t value, uint32_t contextId) {
  return CallGuarded([&] { return validateDatabases_(value, contextId); });
}

uint32_t IZnaApiDllWrap::GetModuleInformation(uint32_t version, ZnaModuleInformation& information,
                                              const ZnaHostServices& services,
                                              ZnaHostCallback callback) {
  return getModuleInformation_(version, &information, &services, callback);
}

uint32_t IZnaApiDllWrap::IsSignatureVerificationSupported() {
  return isSignatureVerificationSupported_();
}

uint32_t IZnaApiDllWrap::QueryRevocationSerial() {
  uint32_t serial = 0;
  return queryRevocationSerial_(&serial, 0) == 0 ? serial : 0;
}

uint32_t IZnaApiDllWrap::CheckFileInWhiteList(const char* name, uint32_t parent, uint32_t flags,
                                              ZnaWhiteListResult& result) {
  return checkFileInWhiteList_(name, parent, flags, &result);
}

uint32_t IZnaApiDllWrap::QueryRevokedList(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                                          uint32_t e) {
  return queryRevokedList_(a, b, c, d, e);
}

std::unique_ptr<IZnaApiDllWrap> CreateZnaApiDllWrapProxy() {
  return std::make_unique<ZnaApiDllWrapProxyImpl<IZnaApiDllWrap>>();
}

}  // namespace vqsm
