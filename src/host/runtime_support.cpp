// Lets the DLL be loaded and freed any number of times. Left to itself, the compiler's run time
// goes through its POSIX threads layer, which at each load takes a thread-local slot, and two
// handles for each thread, and never gives them back. Only in the DLL: a program needs none of it.

#include <windows.h>

#include <atomic>

// NOLINTBEGIN(bugprone-reserved-identifier, readability-identifier-naming): the run time's names.

namespace __gnu_cxx {
void __freeres();
}  // namespace __gnu_cxx

namespace {

/// The compiler's word for a function's static object; its own code reads the first byte.
struct StaticGuard {
  std::atomic<bool> built;
  bool building;
};

SRWLOCK g_guardLock = SRWLOCK_INIT;
CONDITION_VARIABLE g_guardChanged = CONDITION_VARIABLE_INIT;

struct GuardLock {
  GuardLock() { AcquireSRWLockExclusive(&g_guardLock); }
  ~GuardLock() { ReleaseSRWLockExclusive(&g_guardLock); }
};

void EndBuilding(void* word, bool built) {
  auto& guard = *static_cast<StaticGuard*>(word);
  const GuardLock lock;
  guard.building = false;
  guard.built = built;
  WakeAllConditionVariable(&g_guardChanged);
}

BOOL WINAPI RunOnce(INIT_ONCE* /*once*/, void* function, void** /*result*/) {
  reinterpret_cast<void (*)()>(function)();
  return TRUE;
}

/// The run time sets memory aside for exceptions that are thrown when there is none left.
[[gnu::destructor]] void FreeExceptionReserve() { __gnu_cxx::__freeres(); }

}  // namespace

extern "C" {

/// 1 when the caller is to build the object.
int __cxa_guard_acquire(long long* word) {
  auto& guard = *reinterpret_cast<StaticGuard*>(word);
  const GuardLock lock;
  while (guard.building) SleepConditionVariableSRW(&g_guardChanged, &g_guardLock, INFINITE, 0);
  guard.building = !guard.built;
  return guard.building ? 1 : 0;
}

void __cxa_guard_release(long long* word) noexcept { EndBuilding(word, /*built=*/true); }

void __cxa_guard_abort(long long* word) noexcept { EndBuilding(word, /*built=*/false); }

/// The linker sends the run time's `pthread_once` here. Its state is one zeroed word as well.
int __wrap_pthread_once(INIT_ONCE* once, void (*function)()) {
  InitOnceExecuteOnce(once, RunOnce, reinterpret_cast<void*>(function), nullptr);
  return 0;
}

}  // extern "C"

// NOLINTEND(bugprone-reserved-identifier, readability-identifier-naming)
