/// The stand-in for the memory-scan server: each method passes on to the system's function. COM may
/// call it from any thread.
#pragma once

#include <windows.h>

namespace memory_server {

/// Makes a server object and asks it for an interface.
HRESULT CreateServerObject(REFIID iid, void** object);

/// True while a server object exists.
bool HasServerObjects();

}  // namespace memory_server
