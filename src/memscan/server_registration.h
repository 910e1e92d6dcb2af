/// The COM registration of the memory-scan server, which no installer writes: it exists only while
/// the client runs. Called by the thread that starts or stops the client.
#pragma once

namespace vqsm {

/// Registers the server's DLL in the host executable's folder, to be run in the DLL surrogate and
/// marshalled by its type library. Under WOW64 that is the 64-bit DLL, in the 64-bit registry view.
bool RegisterMemScanServer();

/// Removes as much of the registration as is there. Always true.
bool UnregisterMemScanServer();

}  // namespace vqsm
