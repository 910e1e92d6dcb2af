/// What the files of the memory-scan client share: the connected server, and the owner of a handle
/// that lives in the server's process. Only the thread that started the client gets to use them.
#pragma once

#include <cstdint>

#include "host/util/scope_exit.h"
#include "vqsm/memory_server.h"

namespace vqsm {

/// Null while the client is stopped, and on every thread but the one that started it: the pointer
/// is good only in that thread's apartment.
IVQMemCOMServer* ConnectedMemScanServer();

class ServerHandle : Pinned {
 public:
  explicit ServerHandle(IVQMemCOMServer& server) : server_(server) {}
  ~ServerHandle() {
    uint32_t closed = 0;
    if (*this) server_.CloseHandle(&closed, handle_);
  }

  // Call one of these, once.
  HRESULT OpenProcess(uint32_t access, uint32_t processId) {
    return Keep(server_.OpenProcess(&handle_, access, FALSE, processId));
  }
  HRESULT OpenSnapshot(uint32_t contents, uint32_t processId) {
    return Keep(server_.CreateToolhelp32Snapshot(&handle_, contents, processId));
  }

  explicit operator bool() const { return handle_ != 0; }
  uint64_t Get() const { return handle_; }

 private:
  /// A server may pass on the system's invalid handle, widened with or without its sign.
  HRESULT Keep(HRESULT status) {
    if (FAILED(status) || handle_ == UINT32_MAX || handle_ == UINT64_MAX) handle_ = 0;
    return status;
  }

  IVQMemCOMServer& server_;
  uint64_t handle_ = 0;
};

}  // namespace vqsm
