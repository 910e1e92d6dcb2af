/// The stack text of a crash record. Any thread may call these; they trust no pointer on the stack.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vqsm {

struct CodeLocation {
  std::wstring modulePath;
  uint32_t section;  ///< Counted from 1.
  uint32_t offset;   ///< From the section's start.
};

/// None for an address outside the sections of every loaded module.
std::optional<CodeLocation> LocateCodeAddress(uintptr_t address);

/// Appends at most ten frames, found by following the frame pointers.
void FormatBackstack(const CONTEXT& context, std::wstring& text);
/// Appends the exception's address, code, flags and first parameters, and the general registers.
void AppendExceptionDetails(const EXCEPTION_POINTERS& pointers, std::wstring& text);

}  // namespace vqsm
