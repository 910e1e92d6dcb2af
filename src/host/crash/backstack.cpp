#include "host/crash/backstack.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "host/util/libraries.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr int kMaxFrames = 10;
constexpr DWORD kMaxParameters = 4;
constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

/// What a frame pointer points at.
struct StackFrame {
  uint32_t callerFrame;
  uint32_t returnAddress;
  uint32_t arguments[4];
};

/// All zero when the system knows nothing of the address.
MEMORY_BASIC_INFORMATION QueryRegion(uintptr_t address) {
  MEMORY_BASIC_INFORMATION region{};
  VirtualQuery(std::bit_cast<const void*>(address), &region, sizeof(region));
  return region;
}

bool IsReadable(uintptr_t address) {
  const MEMORY_BASIC_INFORMATION region = QueryRegion(address);
  return region.State == MEM_COMMIT && (region.Protect & kReadable) != 0 &&
         (region.Protect & PAGE_GUARD) == 0;
}

/// All zero, which ends the walk, when the frame cannot be read.
StackFrame ReadFrame(uintptr_t address) {
  StackFrame frame{};
  if (IsReadable(address) && IsReadable(address + sizeof(frame) - 1)) {
    std::memcpy(&frame, std::bit_cast<const void*>(address), sizeof(frame));
  }
  return frame;
}

std::span<const IMAGE_SECTION_HEADER> SectionsOf(HMODULE module) {
  const auto* image = reinterpret_cast<const BYTE*>(module);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
      image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
  return {IMAGE_FIRST_SECTION(headers), headers->FileHeader.NumberOfSections};
}

}  // namespace

std::optional<CodeLocation> LocateCodeAddress(uintptr_t address) {
  const MEMORY_BASIC_INFORMATION region = QueryRegion(address);
  const auto base = reinterpret_cast<uintptr_t>(region.AllocationBase);
  if (region.Type != MEM_IMAGE || !IsReadable(base)) return std::nullopt;
  const auto module = static_cast<HMODULE>(region.AllocationBase);
  const std::wstring path = GetModulePath(module);
  if (path.empty()) return std::nullopt;

  uint32_t number = 0;
  for (const IMAGE_SECTION_HEADER& section : SectionsOf(module)) {
    ++number;
    const uint32_t offset = address - base - section.VirtualAddress;
    if (offset <= std::max(section.Misc.VirtualSize, section.SizeOfRawData)) {
      return CodeLocation{path, number, offset};
    }
  }
  return std::nullopt;
}

void FormatBackstack(const CONTEXT& context, std::wstring& text) {
  uint32_t code = context.Eip;
  uint32_t frameAddress = context.Ebp;
  for (int depth = 0; depth < kMaxFrames; ++depth) {
    const std::optional<CodeLocation> location = LocateCodeAddress(code);
    if (!location) return;
    const StackFrame frame = ReadFrame(frameAddress);
    if (depth != 0) text += L';';
    text += FormatWideString(L"0x%08X 0x%08X %04X:%08X %ls (0x%x, 0x%x, 0x%x, 0x%x)", code,
                             frameAddress, location->section, location->offset,
                             location->modulePath.c_str(), frame.arguments[0], frame.arguments[1],
                             frame.arguments[2], frame.arguments[3]);
    if (frame.callerFrame <= frameAddress || frame.callerFrame % sizeof(uint32_t) != 0) return;
    code = frame.returnAddress;
    frameAddress = frame.callerFrame;
  }
}

void AppendExceptionDetails(const EXCEPTION_POINTERS& pointers, std::wstring& text) {
  const EXCEPTION_RECORD& record = *pointers.ExceptionRecord;
  text += FormatWideString(L" Excinfo: 0x%08X, 0x%X, 0x%X",
                           reinterpret_cast<uintptr_t>(record.ExceptionAddress),
                           record.ExceptionCode, record.ExceptionFlags);
  for (DWORD i = 0; i < std::min(record.NumberParameters, kMaxParameters); ++i) {
    text += FormatWideString(L" 0x%08X", record.ExceptionInformation[i]);
  }
  const CONTEXT& context = *pointers.ContextRecord;
  text +=
      FormatWideString(L" regs: edi=0x%x esi=0x%x ebx=0x%x edx=0x%x ecx=0x%x eax=0x%x", context.Edi,
                       context.Esi, context.Ebx, context.Edx, context.Ecx, context.Eax);
}

}  // namespace vqsm
