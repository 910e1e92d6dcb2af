#include "support/minifilter_control.h"

#include <winsvc.h>

#include <memory>

#include "support/owned_handle.h"

namespace vqsm::test {
namespace {

const std::wstring kService = L"Velquor Standalone Minifilter";
constexpr DWORD kPollPauseMs = 20;

using OwnedService = std::unique_ptr<SC_HANDLE__, decltype(&CloseServiceHandle)>;

OwnedService OpenMinifilterService() {
  const OwnedService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT),
                             CloseServiceHandle);
  return {OpenServiceW(manager.get(), kService.c_str(), SERVICE_ALL_ACCESS), CloseServiceHandle};
}

void RemoveMinifilterService() {
  StopMinifilterService();
  if (const OwnedService service = OpenMinifilterService()) DeleteService(service.get());
}

std::optional<std::wstring> ReadValue(const std::wstring& path) {
  const size_t nameAt = path.rfind(L'\\') + 1;
  const std::wstring keyPath =
      LR"(SYSTEM\CurrentControlSet\Services\)" + kService + L'\\' + path.substr(0, nameAt);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::unique_ptr<HKEY__, decltype(&RegCloseKey)> owner(key, RegCloseKey);
  wchar_t data[1024] = {};
  DWORD type = 0;
  DWORD size = sizeof data;
  if (RegQueryValueExW(key, &path[nameAt], nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type == REG_DWORD) return std::to_wstring(MAKELONG(data[0], data[1]));
  const std::wstring text = data;
  return size == (text.size() + 1) * sizeof(wchar_t) ? text : text + L" (not terminated)";
}

void Control(DWORD code, TestDriverScript* input, TestDriverScript* output) {
  HANDLE device = CreateFileW(LR"(\\.\VQStandAloneMinifilterLink)", GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, {});
  if (device == INVALID_HANDLE_VALUE) ThrowLastError("CreateFileW of the driver's device");
  const OwnedHandle owner(device);
  DWORD returned = 0;
  if (!DeviceIoControl(device, code, input, input ? sizeof *input : 0, output,
                       output ? sizeof *output : 0, &returned, nullptr)) {
    ThrowLastError("DeviceIoControl");
  }
}

}  // namespace

CleanMinifilterService::CleanMinifilterService() { RemoveMinifilterService(); }

CleanMinifilterService::~CleanMinifilterService() { RemoveMinifilterService(); }

std::optional<DWORD> MinifilterServiceState() {
  const OwnedService service = OpenMinifilterService();
  SERVICE_STATUS status{};
  if (!service || !QueryServiceStatus(service.get(), &status)) return std::nullopt;
  return status.dwCurrentState;
}

void StopMinifilterService() {
  const OwnedService service = OpenMinifilterService();
  SERVICE_STATUS status{};
  if (!service || !ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return;
  while (MinifilterServiceState().value_or(SERVICE_STOPPED) != SERVICE_STOPPED) Sleep(kPollPauseMs);
}

RegistryValues ReadMinifilterRegistry() {
  RegistryValues values;
  for (const auto& [path, expected] : ExpectedMinifilterRegistry({})) {
    if (const auto value = ReadValue(path)) values[path] = *value;
  }
  return values;
}

RegistryValues ExpectedMinifilterRegistry(const std::wstring& driverPath) {
  return {
      {L"DisplayName", kService},
      {L"ImagePath", driverPath},
      {L"Type", std::to_wstring(SERVICE_KERNEL_DRIVER)},
      {L"Start", std::to_wstring(SERVICE_DEMAND_START)},
      {L"ErrorControl", std::to_wstring(SERVICE_ERROR_IGNORE)},
      {LR"(Instances\DefaultInstance)", kService},
      {LR"(Instances\)" + kService + LR"(\Altitude)", L"256001"},
      {LR"(Instances\)" + kService + LR"(\Flags)", L"0"},
      {LR"(Parameters\SymLink)", LR"(\DosDevices\VQStandAloneMinifilterLink)"},
      {LR"(Parameters\DeviceName)", LR"(\Device\StanAloneVQPW0)"},
      {LR"(Parameters\MinifilterPortName)", LR"(\PwStandAloneMinifilterPort)"},
  };
}

TestDriverScript ReadDriverScript() {
  TestDriverScript script{};
  Control(IOCTL_TEST_GET_SCRIPT, nullptr, &script);
  return script;
}

void ChangeDriverScript(const std::function<void(TestDriverScript&)>& change) {
  TestDriverScript script = ReadDriverScript();
  change(script);
  Control(IOCTL_TEST_SET_SCRIPT, &script, nullptr);
}

}  // namespace vqsm::test
