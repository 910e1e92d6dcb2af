#include "objectio/minifilter/minifilter_service.h"

#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/os_info.h"
#include "host/util/record_bytes.h"
#include "host/util/registry.h"
#include "objectio/minifilter/minifilter_connection.h"
#include "vqsm/driver.h"

namespace vqsm {
namespace {

constexpr const wchar_t* kServiceName = VQSM_PW_STANDALONE_SERVICE;
constexpr const wchar_t* kServiceKey =
    LR"(SYSTEM\CurrentControlSet\Services\)" VQSM_PW_STANDALONE_SERVICE;
constexpr DWORD kServiceAccess = DELETE | SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS;
constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;
constexpr int kStatusPolls = 50;
constexpr DWORD kStatusPollPauseMs = 100;

ServiceHandle OpenServiceManager() {
  return ServiceHandle(
      OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
}

ServiceHandle OpenMinifilterService(SC_HANDLE manager) {
  return ServiceHandle(OpenServiceW(manager, kServiceName, kServiceAccess));
}

std::optional<DWORD> QueryServiceState(SC_HANDLE service) {
  const auto query = g_systemFunctions.queryServiceStatusEx;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!query || !query(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                       sizeof(status), &needed)) {
    return std::nullopt;
  }
  return status.dwCurrentState;
}

void WaitForServiceState(SC_HANDLE service, DWORD wanted) {
  for (int poll = 0; poll < kStatusPolls; ++poll) {
    Sleep(kStatusPollPauseMs);
    const std::optional<DWORD> state = QueryServiceState(service);
    if (!state || *state == wanted) return;
  }
}

/// A driver that refuses the probe is left alone: it runs, and has a device.
bool IsWorking(SC_HANDLE service) {
  return QueryServiceState(service) == SERVICE_RUNNING && ProbeMinifilterDevice() != 0U;
}

bool StopAndDelete(SC_HANDLE service) {
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  WaitForServiceState(service, SERVICE_STOPPED);
  return DeleteService(service) != 0;
}

bool WriteText(const RegistryKey& key, const wchar_t* name, const wchar_t* text) {
  return WriteRegistryText(key, name, text) == ERROR_SUCCESS;
}

bool WriteInstance(HKEY serviceKey) {
  const RegistryKey instances = CreateRegistryKey(serviceKey, L"Instances", kKeyAccess);
  if (!WriteText(instances, L"DefaultInstance", kServiceName)) return false;
  const RegistryKey instance = CreateRegistryKey(instances.Get(), kServiceName, kKeyAccess);
  return WriteText(instance, L"Altitude", VQSM_PW_STANDALONE_ALTITUDE) &&
         WriteRegistryDword(instance, L"Flags", 0) == ERROR_SUCCESS;
}

bool WriteParameters(HKEY serviceKey) {
  const RegistryKey key = CreateRegistryKey(serviceKey, VQSM_PW_PARAMETERS_KEY, kKeyAccess);
  return WriteText(key, VQSM_PW_LINK_VALUE, LR"(\DosDevices\)" VQSM_PW_STANDALONE_LINK) &&
         WriteText(key, VQSM_PW_DEVICE_VALUE, VQSM_PW_STANDALONE_DEVICE) &&
         WriteText(key, VQSM_PW_PORT_VALUE, VQSM_PW_STANDALONE_PORT);
}

}  // namespace

bool StandaloneMinifilterService::Install() {
  const std::lock_guard lock(lock_);
  // Checked first, so that no service is removed that could not be created again.
  if (GetStandaloneMinifilterDriverPath().empty()) return false;
  const ServiceHandle manager = OpenServiceManager();
  if (!manager) return false;

  // A deleted service goes away, and frees its name, when this handle is closed.
  if (const ServiceHandle existing = OpenMinifilterService(manager.Get())) {
    if (IsWorking(existing.Get())) return false;
    Uninstall(existing.Get());
  }
  const ServiceHandle service = Create(manager.Get());
  return service && Start(service.Get());
}

bool StandaloneMinifilterService::Uninstall(SC_HANDLE service) {
  const std::lock_guard lock(lock_);
  const bool created = std::exchange(created_, false);
  if (service) return StopAndDelete(service);
  if (!created) return true;

  const ServiceHandle manager = OpenServiceManager();
  const ServiceHandle opened = manager ? OpenMinifilterService(manager.Get()) : ServiceHandle();
  return !opened || StopAndDelete(opened.Get());
}

ServiceHandle StandaloneMinifilterService::Create(SC_HANDLE manager) {
  ServiceHandle service(CreateServiceW(
      manager, kServiceName, kServiceName, kServiceAccess, SERVICE_KERNEL_DRIVER,
      SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE, GetStandaloneMinifilterDriverPath().c_str(),
      nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service) return {};
  if (!WriteStandaloneMinifilterRegistry()) {
    Uninstall(service.Get());
    return {};
  }
  created_ = true;
  return service;
}

bool StandaloneMinifilterService::Start(SC_HANDLE service) {
  if (StartServiceA(service, 0, nullptr)) {
    WaitForServiceState(service, SERVICE_RUNNING);
    return true;
  }
  if (GetLastError() == ERROR_SERVICE_ALREADY_RUNNING) return true;
  Uninstall(service);
  return false;
}

std::wstring GetStandaloneMinifilterDriverPath() { return BaseFolderPath(VQSM_PW_DRIVER_FILE); }

bool WriteStandaloneMinifilterRegistry() {
  const RegistryKey key = OpenRegistryKey(HKEY_LOCAL_MACHINE, kServiceKey, kKeyAccess);
  return key && WriteInstance(key.Get()) && WriteParameters(key.Get());
}

std::optional<uint32_t> ProbeMinifilterDevice() {
  const CheckedHandle device = OpenMinifilterDevice(VQSM_PW_STANDALONE_LINK);
  uint32_t answer = 0;
  if (device &&
      !SendMinifilterRequest(device.Get(), IOCTL_PW_PROBE, {}, WritableRecordBytes(answer))) {
    return std::nullopt;
  }
  return answer;
}

void ApplyStandaloneMinifilterSettings() {
  static StandaloneMinifilterService service;
  if (GetSettings().EnableStandalonePortwarden != 0) {
    service.Install();
  } else if (GetSettings().UnistallStandalonePortwarden != 0) {
    service.Uninstall();
  }
}

}  // namespace vqsm
