/// The running processes, and the host's own. Any thread may ask.
#pragma once

#include <windows.h>

#include <cstdint>

#include "host/util/function_ref.h"

namespace vqsm {

using ProcessEnumCallback = FunctionRef<void(const wchar_t* imagePath, uint32_t processId)>;

/// Calls `visit` for each process whose executable can be named. False when the processes cannot be
/// listed.
bool EnumerateRunningProcessImages(ProcessEnumCallback visit);

/// Records the host's process while the library is initialised; true when it could be opened.
bool OpenOwnProcessHandle();

}  // namespace vqsm
