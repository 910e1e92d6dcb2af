/// Reads what the built DLL has stored, through the quarantine library in the base folder.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "vqsm/quarantine.h"

namespace vqsm::test {

/// Puts the library into the base folder, and returns its path.
std::wstring InstallQuarantineLibrary();

/// No task may run while it lives. The constructor throws when there is no such object.
class QuarantinedObject {
 public:
  explicit QuarantinedObject(uint32_t id);
  ~QuarantinedObject();
  QuarantinedObject(const QuarantinedObject&) = delete;

  // `name` follows "object/public/". One that is missing or of another type gives "(none)", all
  // ones or all zeros.
  std::string Text(const std::string& name) const;
  uint32_t Number(const std::string& name) const;
  SYSTEMTIME Time(const std::string& name) const;
  std::string Data() const;

 private:
  template <typename Function>
  Function* Export(const char* name) const {
    return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(library_, name)));
  }
  /// The size of the value; 0 for none.
  uint32_t Read(const std::string& name, uint32_t type, void* value, uint32_t capacity) const;

  HMODULE library_;
  HldObject object_ = nullptr;
};

}  // namespace vqsm::test
