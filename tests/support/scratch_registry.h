/// An empty registry for one test, so that the test need not be serialised.
#pragma once

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vqsm::test {

/// While it lives, this process finds a private key in place of a predefined one.
class ScratchRegistry {
 public:
  explicit ScratchRegistry(HKEY root = HKEY_LOCAL_MACHINE)
      : root_(root),
        path_(L"Software\\VqsmScratch" + std::to_wstring(GetCurrentProcessId()) + L"_" +
              std::to_wstring(reinterpret_cast<uintptr_t>(root))) {
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    HKEY key = Create(HKEY_CURRENT_USER, path_);
    RegOverridePredefKey(root_, key);
    RegCloseKey(key);
  }
  ~ScratchRegistry() {
    RegOverridePredefKey(root_, nullptr);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  void SetBytes(const std::wstring& subkey, const wchar_t* name, DWORD type, const void* data,
                size_t size) const {
    HKEY key = Create(root_, subkey);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  /// Stores the text and one terminator.
  void SetText(const std::wstring& subkey, const wchar_t* name, const std::wstring& text,
               DWORD type = REG_SZ) const {
    SetBytes(subkey, name, type, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  }
  void SetDword(const std::wstring& subkey, const wchar_t* name, uint32_t value) const {
    SetBytes(subkey, name, REG_DWORD, &value, sizeof(value));
  }

 private:
  static HKEY Create(HKEY parent, const std::wstring& subkey) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(parent, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
      throw std::runtime_error("cannot create a registry key");
    }
    return key;
  }

  HKEY root_;
  std::wstring path_;
};

}  // namespace vqsm::test
