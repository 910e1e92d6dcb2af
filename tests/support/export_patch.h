/// Hides or replaces an export that a module is about to bind at run time, as if the partner's DLL
/// were incomplete or behaved otherwise. One at a time, and while no other thread binds.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "support/import_patch.h"

namespace vqsm::test {

class ExportPatch {
 public:
  /// By export name, or "#40" for an ordinal; null hides the export.
  using Substitutes = std::map<std::string, void*>;

  /// `binder` is the module that calls `GetProcAddress`.
  explicit ExportPatch(const Substitutes& substitutes, HMODULE binder = GetModuleHandleW(nullptr))
      : patch_(binder, "GetProcAddress", &Resolve) {
    State() = {patch_.Original(), substitutes};
  }

 private:
  using Resolver = FARPROC WINAPI(HMODULE, LPCSTR);

  struct Shared {
    Resolver* original = nullptr;
    Substitutes substitutes;
  };

  static Shared& State() {
    static Shared shared;
    return shared;
  }

  static FARPROC WINAPI Resolve(HMODULE module, LPCSTR name) {
    const auto found = State().substitutes.find(
        IS_INTRESOURCE(name) ? "#" + std::to_string(reinterpret_cast<uintptr_t>(name)) : name);
    if (found == State().substitutes.end()) return State().original(module, name);
    return reinterpret_cast<FARPROC>(found->second);
  }

  ImportPatch<Resolver> patch_;
};

template <typename Function>
void* AsExport(Function* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace vqsm::test
