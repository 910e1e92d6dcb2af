// A DLL whose pool item goes on running after it has told its caller that it is done.
#include <windows.h>

#include "host/util/thread_pool.h"

/// The item signals `events[0]`, lingers, and signals `events[1]` as its last act.
extern "C" __declspec(dllexport) BOOL WINAPI SubmitLingeringItem(HANDLE* events) {
  return vqsm::GetThreadPool().Submit(
      [](void* argument) {
        constexpr DWORD kLingerMs = 30;
        const auto* itemEvents = static_cast<HANDLE*>(argument);
        SetEvent(itemEvents[0]);
        Sleep(kLingerMs);
        SetEvent(itemEvents[1]);
      },
      events);
}
