#include "support/import_patch.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace vqsm::test {
namespace {

template <typename T>
T* At(HMODULE module, DWORD offset) {
  return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

/// A module may import one function more than once.
std::vector<void**> FindSlots(HMODULE module, std::string_view function) {
  const auto* headers = At<IMAGE_NT_HEADERS>(module, At<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
  const DWORD imports =
      headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  std::vector<void**> slots;
  for (auto* dll = At<IMAGE_IMPORT_DESCRIPTOR>(module, imports); imports && dll->Name; ++dll) {
    auto* slot = At<void*>(module, dll->FirstThunk);
    for (auto* name = At<DWORD>(module, dll->OriginalFirstThunk); *name; ++name, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(*name)) continue;
      const auto* text = At<char>(module, *name + offsetof(IMAGE_IMPORT_BY_NAME, Name));
      if (text == function) slots.push_back(slot);
    }
  }
  if (slots.empty()) throw std::invalid_argument(std::string(function) + " is not imported");
  return slots;
}

void Store(const std::vector<void**>& slots, void* value) {
  for (void** slot : slots) {
    DWORD protection = 0;
    VirtualProtect(static_cast<void*>(slot), sizeof(*slot), PAGE_READWRITE, &protection);
    *slot = value;
    VirtualProtect(static_cast<void*>(slot), sizeof(*slot), protection, &protection);
  }
}

}  // namespace

ImportSlots::ImportSlots(HMODULE module, const char* function, void* replacement)
    : slots_(FindSlots(module, function)), original_(*slots_.front()) {
  Store(slots_, replacement);
}

ImportSlots::~ImportSlots() { Store(slots_, original_); }

}  // namespace vqsm::test
