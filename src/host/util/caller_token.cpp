// The token of a thread or a process that another component names.
#include <windows.h>

#include "host/util/impersonation.h"
#include "host/util/native_api.h"

namespace vqsm {

HandleHolder OpenThreadOrProcessToken(uint32_t processId, uint32_t threadId) {
  constexpr DWORD kAccess = TOKEN_DUPLICATE | TOKEN_IMPERSONATE | TOKEN_QUERY;
  HANDLE token = nullptr;
  const HandleHolder thread = OpenThreadById(processId, threadId);
  if (thread && OpenThreadToken(thread.Get(), kAccess, FALSE, &token)) return HandleHolder(token);

  const HandleHolder process(OpenProcess(PROCESS_QUERY_INFORMATION, TRUE, processId));
  if (process && OpenProcessToken(process.Get(), kAccess, &token)) return HandleHolder(token);
  return {};
}

}  // namespace vqsm
