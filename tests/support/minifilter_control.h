/// Looks at and steers the standalone minifilter service from outside the library. A suite that
/// uses it must have a name that ends in `Serial`.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/minifilter_driver/driver_script.h"

namespace vqsm::test {

/// No service exists when the scope begins or when it ends, whatever an earlier test left.
class CleanMinifilterService {
 public:
  CleanMinifilterService();
  ~CleanMinifilterService();
  CleanMinifilterService(const CleanMinifilterService&) = delete;
  CleanMinifilterService& operator=(const CleanMinifilterService&) = delete;
};

/// `SERVICE_RUNNING` and so on; none when there is no such service.
std::optional<DWORD> MinifilterServiceState();
/// Returns when the driver is unloaded. Close its device first.
void StopMinifilterService();

/// The texts and numbers in the service's key, by their paths below it. A number is in decimal,
/// and a text that was stored without its terminator is marked.
using RegistryValues = std::map<std::wstring, std::wstring>;
RegistryValues ReadMinifilterRegistry();
/// What `ReadMinifilterRegistry` gives after the driver at this path was installed.
RegistryValues ExpectedMinifilterRegistry(const std::wstring& driverPath);

// These two throw unless the test driver, `TestBinaryPath(L"vqpw.sys")`, is running.
TestDriverScript ReadDriverScript();
void ChangeDriverScript(const std::function<void(TestDriverScript&)>& change);

}  // namespace vqsm::test
