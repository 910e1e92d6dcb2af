// Fails under the fault guard: fault_host SCENARIO ULFLAGS BASE-FOLDER. Tests run a copy of it,
// because the dump is written beside the executable.
#include <windows.h>

#include <cwchar>
#include <map>
#include <stdexcept>
#include <string_view>

#include "host/crash/critical_error.h"
#include "host/crash/fault_guard.h"
#include "host/settings/environment.h"
#include "host/settings/settings.h"
#include "host/util/thread_pool.h"

namespace vqsm {
namespace {

constexpr DWORD kChosenCode = 0xE0001234;

void Trap() { __builtin_trap(); }

void Raise() {
  const ULONG_PTR parameters[] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5};
  RaiseException(kChosenCode, 0, std::size(parameters), parameters);
}

void TrapWithWildFramePointer() { asm volatile("movl $0x10, %ebp; ud2"); }

void TrapOutsideEveryModule() {
  auto* code = static_cast<BYTE*>(VirtualAlloc(nullptr, 2, MEM_COMMIT, PAGE_EXECUTE_READWRITE));
  code[0] = 0x0F;  // ud2
  code[1] = 0x0B;
  reinterpret_cast<void (*)()>(code)();
}

/// Runs out of stack.
[[gnu::noinline]] uint32_t Recurse(uint32_t depth) {
  volatile char frame[256];
  frame[depth % sizeof(frame)] = static_cast<char>(depth);
  return (depth == UINT32_MAX ? 0 : Recurse(depth + 1)) + frame[0];
}

void Overflow() { Recurse(0); }

void OverflowInPoolItem() {
  GetThreadPool().Submit([](void*) { Overflow(); }, nullptr);
  GetThreadPool().WaitUntilIdle();
}

/// As the library runs its own threads.
void OverflowOnPlainThread() {
  const auto body = [](void*) -> DWORD WINAPI {
    RunGuardedAgainstOverflow([] { Overflow(); });
    return 0;
  };
  const HANDLE thread = CreateThread(nullptr, 0, body, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
}

void TrapInPoolItem() {
  GetThreadPool().Submit([](void*) { Trap(); }, nullptr);
  GetThreadPool().WaitUntilIdle();
}

const std::map<std::wstring_view, void (*)()> kScenarios = {
    {L"trap", Trap},
    {L"raise", Raise},
    {L"pool", TrapInPoolItem},
    {L"check", [] { CheckBool(false); }},
    {L"throw", [] { throw std::runtime_error("unhandled"); }},
    {L"overflow", [] { RaiseException(EXCEPTION_STACK_OVERFLOW, 0, 0, nullptr); }},
    {L"wild-frame", TrapWithWildFramePointer},
    {L"deep", Overflow},
    {L"deep-pool", OverflowInPoolItem},
    {L"deep-thread", OverflowOnPlainThread},
    {L"deep-contained", [] { RunContained([] { Overflow(); }); }},
    {L"no-module", TrapOutsideEveryModule},
};

}  // namespace
}  // namespace vqsm

int wmain(int count, wchar_t** arguments) {
  using namespace vqsm;
  if (count != 4) return 1;
  SetHostMode(HostMode::Standalone);
  GetSettings().ULFlags = std::wcstoul(arguments[2], nullptr, 0);
  SetBaseFolder(arguments[3]);
  const auto scenario = kScenarios.at(arguments[1]);
  RunGuarded(scenario);
  return 0;
}
