/// Keeps the module loaded until the threads of others have left its code. A thread that has said
/// that it is done still has to return, and the host may free the library in between.
///
/// Code cannot announce its own end. So such a thread leaves by a jump: the count is lowered by the
/// system's own `InterlockedDecrement`, which returns straight to the thread's owner. A module
/// reference for each would be safe too, but the host's `FreeLibrary` would then not always unload
/// the library, and its next `LoadLibrary` would get one that is already shut down.
#pragma once

#include <windows.h>

namespace vqsm {

/// The threads that run, or are about to run, this module's code without the host knowing.
extern "C" volatile LONG g_threadsInModule;

/// Waits, for a limited time, until that count is 0.
void WaitForThreadsToLeave();

/// `CountedCallback<f>::Enter` stands in for a callback `f` that wakes one of the host's threads.
template <auto callback>
struct CountedCallback;

template <typename... Words, void(WINAPI* callback)(Words...)>
struct CountedCallback<callback> {
  // NOLINTNEXTLINE(bugprone-sizeof-expression): a pointer argument's own size is meant.
  static_assert(((sizeof(Words) == sizeof(void*)) && ...));

  [[gnu::naked]] static void WINAPI Enter(Words... /*words*/) {
    asm("lock incl _g_threadsInModule\n"
        ".rept %c0\n"
        "pushl 4*%c0(%%esp)\n"
        ".endr\n"
        "call %P1\n"
        // The count takes the place of the arguments, below the return address.
        "popl %%ecx\n"
        "addl $4*%c0, %%esp\n"
        "pushl $_g_threadsInModule\n"
        "pushl %%ecx\n"
        "jmp *__imp__InterlockedDecrement@4\n"
        :
        : "i"(sizeof...(Words)), "i"(callback));
  }
};

}  // namespace vqsm
