#include "host/crash/fault_guard.h"

#include <windows.h>

#include <type_traits>

#include "host/crash/crash_record.h"
#include "host/crash/critical_error.h"
#include "host/crash/dump_in_progress.h"
#include "host/crash/minidump.h"
#include "host/util/boundary.h"
#include "host/util/handles.h"
#include "host/util/scope_exit.h"

namespace vqsm {
namespace {

constexpr uint32_t kFaultExitCode = 2;
/// The code under which Windows tools know a C++ exception.
constexpr DWORD kCppExceptionCode = 0xE06D7363;
constexpr SIZE_T kReportStackSize = 1024 * 1024;

/// An entry of the thread's exception list, from its construction to the end of the scope. It must
/// live on the stack. The system calls `filter` for an exception that no inner frame has handled,
/// and goes on to the outer frames when it returns.
class ExceptionFrame : Pinned {
 public:
  using Filter = FunctionRef<void(EXCEPTION_POINTERS*)>;

  explicit ExceptionFrame(Filter filter) : filter_(filter) {
    asm volatile("movl %%fs:0, %0" : "=r"(next_));
    SetListHead(this);
  }
  ~ExceptionFrame() { SetListHead(next_); }

  /// Lets the inner frames clean up and takes them off the list.
  void UnwindInnerFrames() const {
    // `RtlUnwind` does not preserve the registers that a C function must.
    const void* target = this;
    asm volatile(
        "pushl %%ebp\n"
        "pushl $0\n"
        "pushl $0\n"
        "pushl $1f\n"
        "pushl %0\n"
        "call *__imp__RtlUnwind@16\n"
        "1: popl %%ebp\n"
        : "+a"(target)
        :
        : "ebx", "ecx", "edx", "esi", "edi", "cc", "memory");
  }

 private:
  /// The memory clobber keeps the optimiser from dropping or moving the stores to the frame.
  static void SetListHead(const void* head) {
    asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
  }

  static EXCEPTION_DISPOSITION __cdecl Dispatch(EXCEPTION_RECORD* record, ExceptionFrame* frame,
                                                CONTEXT* context, void* /*dispatcher*/) {
    if ((record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) == 0) {
      EXCEPTION_POINTERS pointers{record, context};
      frame->filter_(&pointers);
    }
    return ExceptionContinueSearch;
  }

  // The system reads the first two fields.
  const void* next_ = nullptr;
  [[maybe_unused]] decltype(&Dispatch) handler_ = &Dispatch;
  Filter filter_;
};
static_assert(std::is_standard_layout_v<ExceptionFrame>);

bool IsStackOverflow(const EXCEPTION_POINTERS* pointers) {
  return pointers && pointers->ExceptionRecord->ExceptionCode == EXCEPTION_STACK_OVERFLOW;
}

struct Fault {
  EXCEPTION_POINTERS* pointers;
  DWORD threadId;
};

/// The process is damaged, so writing may fail in any way; that must not keep it from ending.
void TryToWrite(FunctionRef<void()> write) {
  AtBoundary([&] { RunContained(write); });
}

DWORD WINAPI ReportFault(void* argument) {
  const Fault& fault = *static_cast<const Fault*>(argument);
  // Held across both, so that no other thread ends the process between them.
  if (const DumpClaim claim; claim) {
    TryToWrite([&] { WriteOwnProcessDump(fault.pointers, fault.threadId); });
    TryToWrite([&] { WriteCrashInfo(fault.pointers); });
  }
  return 0;
}

void ReportFaultOnFreshStack(Fault& fault) {
  const HandleHolder thread(
      CreateThread(nullptr, kReportStackSize, ReportFault, &fault, 0, nullptr));
  // Limited, because the thread never starts when the fault happened under the loader's lock.
  constexpr DWORD kLimitMs = 50000;
  if (thread) WaitForSingleObject(thread.Get(), kLimitMs);
}

}  // namespace

void HandleFatalException(EXCEPTION_POINTERS* pointers) {
  Fault fault{pointers, GetCurrentThreadId()};
  if (IsStackOverflow(pointers)) {
    ReportFaultOnFreshStack(fault);
  } else {
    ReportFault(&fault);
  }
  TerminateSelf(kFaultExitCode);
}

void RunGuarded(FunctionRef<void()> body) {
  const auto filter = [](EXCEPTION_POINTERS* pointers) { HandleFatalException(pointers); };
  const ExceptionFrame frame(filter);
  try {
    body();
  } catch (...) {
    // This compiler's exceptions do not pass through the thread's exception list.
    RaiseException(kCppExceptionCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
}

void RunGuardedAgainstOverflow(FunctionRef<void()> body) {
  const auto filter = [](EXCEPTION_POINTERS* pointers) {
    if (IsStackOverflow(pointers)) HandleFatalException(pointers);
  };
  const ExceptionFrame frame(filter);
  body();
}

void RunObserved(FunctionRef<void()> body, FunctionRef<void()> observer) {
  const auto filter = [&](EXCEPTION_POINTERS* /*pointers*/) { observer(); };
  const ExceptionFrame frame(filter);
  body();
}

bool RunContained(FunctionRef<void()> body) {
  constexpr size_t kJumpBufferWords = 5;
  void* resumePoint[kJumpBufferWords];
  const ExceptionFrame* self = nullptr;
  const auto filter = [&](EXCEPTION_POINTERS* pointers) {
    if (IsStackOverflow(pointers)) return;
    self->UnwindInnerFrames();
    // The C library's `longjmp` would take this frame for one of its own compiler's.
    __builtin_longjmp(resumePoint, 1);
  };
  const ExceptionFrame frame(filter);
  self = &frame;
  if (__builtin_setjmp(resumePoint) != 0) return false;
  body();
  return true;
}

}  // namespace vqsm
