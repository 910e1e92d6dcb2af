#include "host/crash/fault_guard.h"

#include <windows.h>

#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>

#include "host/crash/critical_error.h"
#include "support/death.h"

namespace vqsm::test {
namespace {

void Raise() { RaiseException(0xE0001234, 0, 0, nullptr); }

const void* ExceptionListHead() {
  const void* head = nullptr;
  asm volatile("movl %%fs:0, %0" : "=r"(head) : : "memory");
  return head;
}

TEST(FaultGuard, WhatTheGuardedCodeHandlesItselfIsNotFatal) {
  const void* head = ExceptionListHead();
  const int result = CallGuarded([] {
    EXPECT_FALSE(RunContained(&Raise));
    EXPECT_FALSE(RunContained([] { __builtin_trap(); }));
    EXPECT_THROW(throw std::runtime_error("handled"), std::runtime_error);
    OutputDebugStringA("raises and handles an exception of its own");
    return 7;
  });
  EXPECT_EQ(result, 7);
  EXPECT_EQ(ExceptionListHead(), head);
}

TEST(FaultGuard, AnObserverSeesEachExceptionOnceAndLetsItTravelOn) {
  const void* head = ExceptionListHead();
  int seen = 0;
  const auto count = [&] { ++seen; };
  EXPECT_TRUE(RunContained([&] { RunObserved([] {}, count); }));
  EXPECT_EQ(seen, 0);
  for (int round = 1; round <= 3; ++round) {
    EXPECT_FALSE(RunContained([&] { RunObserved(&Raise, count); }));
    EXPECT_EQ(seen, round);
  }
  EXPECT_EQ(ExceptionListHead(), head);
}

TEST(FaultGuard, ACppExceptionTakesThePassedFramesOffTheList) {
  const void* head = ExceptionListHead();
  EXPECT_THROW(RunContained([] { RunObserved([] { throw 1; }, [] {}); }), int);
  EXPECT_EQ(ExceptionListHead(), head);
}

/// Resumes the exception of the wait check below, and no other.
LONG WINAPI ResumeExpectedCheck(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD& record = *pointers->ExceptionRecord;
  const ULONG_PTR* values = record.ExceptionInformation;
  const bool expected =
      record.ExceptionCode == 0xC0000001 && record.ExceptionFlags == 0 &&
      record.NumberParameters == 6 && values[0] == WAIT_FAILED && values[1] == 1066 &&
      reinterpret_cast<const char*>(values[2]) == std::string_view("CriticalErrorCheckWait") &&
      values[3] == ERROR_INVALID_HANDLE && values[4] == 0 && values[5] == 0;
  return expected ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

TEST(CriticalError, AResumedCheckEndsTheProcessWithZero) {
  const auto failAndResume = [] {
    AddVectoredExceptionHandler(TRUE, ResumeExpectedCheck);
    SetLastError(ERROR_INVALID_HANDLE);
    CheckWait(WAIT_FAILED, 1066);
    ExitProcess(9);
  };
  EXPECT_EXIT_CODE(failAndResume(), 0);
  EXPECT_CRITICAL_ERROR(CheckNotNull(nullptr));
  EXPECT_EXIT_CODE(TerminateSelf(5), 5);
}

}  // namespace
}  // namespace vqsm::test
