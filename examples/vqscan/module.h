/// A DLL that stays loaded while this object lives.
#pragma once

#include <windows.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "console.h"

namespace vqscan {

class Module {
 public:
  /// Throws `std::runtime_error` when the DLL does not load.
  explicit Module(const std::filesystem::path& dll) : module_(LoadLibraryW(dll.c_str())) {
    if (module_) return;
    const DWORD error = GetLastError();
    throw std::runtime_error(ToUtf8(dll.native()) + " does not load as a 32-bit DLL (error " +
                             std::to_string(error) + ')');
  }
  ~Module() { FreeLibrary(module_); }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  /// Null when there is no such export.
  template <typename Function>
  Function* Find(const std::string& name) const {
    return reinterpret_cast<Function*>(
        reinterpret_cast<void*>(GetProcAddress(module_, name.c_str())));
  }

 private:
  HMODULE module_;
};

}  // namespace vqscan
