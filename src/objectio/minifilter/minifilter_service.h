/// Installs, checks and removes the standalone instance of the minifilter driver as a kernel
/// service. Any of the host's threads may ask for it; the requests take turns.
#pragma once

#include <windows.h>
#include <winsvc.h>

#include <cstdint>
#include <optional>
#include <string>

#include "host/util/critical_section.h"
#include "host/util/handles.h"

namespace vqsm {

using ServiceHandle = UniqueResource<SC_HANDLE, PlainCloser<CloseServiceHandle>>;

class StandaloneMinifilterService : Pinned {
 public:
  /// True when the service was created and started; false also when a working one was kept.
  bool Install();

  /// Stops and deletes `service`. Without a handle it removes only a service that this process
  /// created, and answers true when there is none.
  bool Uninstall(SC_HANDLE service = nullptr);

 private:
  ServiceHandle Create(SC_HANDLE manager);
  bool Start(SC_HANDLE service);

  CriticalSection lock_;
  bool created_ = false;
};

/// Empty while there is no base folder.
std::wstring GetStandaloneMinifilterDriverPath();

/// Writes the values that the filter manager and the driver read from the service's key.
bool WriteStandaloneMinifilterRegistry();

/// The answer of the standalone device: 0 when it cannot be opened, none when the request failed.
std::optional<uint32_t> ProbeMinifilterDevice();

/// Installs or removes the service, as `EnableStandalonePortwarden` and
/// `UnistallStandalonePortwarden` say.
void ApplyStandaloneMinifilterSettings();

}  // namespace vqsm
