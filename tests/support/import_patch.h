/// Substitutes a system call for one module, by swapping an entry of its import table. Create and
/// destroy a patch while no other thread is making the call.
#pragma once

#include <windows.h>

#include <type_traits>
#include <vector>

namespace vqsm::test {

/// The untyped part of `ImportPatch`.
class ImportSlots {
 public:
  /// Throws when the module does not import the function by that name.
  ImportSlots(HMODULE module, const char* function, void* replacement);
  ~ImportSlots();
  ImportSlots(const ImportSlots&) = delete;
  ImportSlots& operator=(const ImportSlots&) = delete;

  void* Original() const { return original_; }

 private:
  std::vector<void**> slots_;
  void* original_;
};

/// While it lives, the module's calls of `function` go to `replacement`, which must have the same
/// signature and calling convention:
///
///     BOOL WINAPI FailingReadFile(HANDLE, void*, DWORD, DWORD*, OVERLAPPED*);
///     const ImportPatch patch("ReadFile", &FailingReadFile);
///
/// A replacement that passes calls on uses `Original()` or `RealFunction`: in the test program,
/// calling the function by its name would reach the replacement again.
template <typename Function>
  requires std::is_function_v<Function>
class ImportPatch {
 public:
  /// Patches the test program itself, and with it the library code that is linked in.
  ImportPatch(const char* function, Function* replacement)
      : ImportPatch(GetModuleHandleW(nullptr), function, replacement) {}

  /// Patches a loaded DLL, which must outlive the patch.
  ImportPatch(HMODULE module, const char* function, Function* replacement)
      : slots_(module, function, reinterpret_cast<void*>(replacement)) {}

  Function* Original() const { return reinterpret_cast<Function*>(slots_.Original()); }

 private:
  ImportSlots slots_;
};

/// A function of a loaded system DLL, whatever is patched:
/// `RealFunction<decltype(ReadFile)>(L"kernel32", "ReadFile")`.
template <typename Function>
Function* RealFunction(const wchar_t* dll, const char* function) {
  // Through void*: the compiler refuses a cast between unlike function types.
  void* address = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(dll), function));
  return reinterpret_cast<Function*>(address);
}

}  // namespace vqsm::test
