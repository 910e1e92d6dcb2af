/// The setting that the tests of memory scanning share.
#pragma once

#include <windows.h>

#include <gmock/gmock.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/util/os_info.h"
#include "memscan/mem_scan_client.h"
#include "memscan/server_registration.h"
#include "memscan/trace_log.h"
#include "support/import_patch.h"
#include "support/memory_scan.h"
#include "support/test_folder.h"

namespace vqsm {

inline constexpr wchar_t kClassKey[] = L"CLSID\\{600B52DC-DE32-41FF-A823-59337575B865}";
inline constexpr wchar_t kLogSettingsKey[] = L"SOFTWARE\\Marrowind\\Velquor\\VQMEM";

/// Makes the test's folder the current directory, and leaves nothing behind in the registry.
class MemScanTest : public testing::Test {
 protected:
  MemScanTest() { SetCurrentDirectoryW(test::TestFolder().c_str()); }
  ~MemScanTest() override {
    CloseMemScanLogs();
    g_isWow64 = false;
    UnregisterMemScanServer();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kLogSettingsKey);
    SetCurrentDirectoryW(test::TestBinaryPath().c_str());
  }

  static std::wstring InFolder(const std::wstring& name) {
    return test::TestFolder() + L'\\' + name;
  }

  static void SetLogSetting(const wchar_t* name, DWORD type, std::string_view data) {
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_LOCAL_MACHINE, kLogSettingsKey, name, type, data.data(), data.size()),
        ERROR_SUCCESS);
  }
  static void EnableDebugLog() { SetLogSetting(L"LoggingEnabled", REG_DWORD, {"\1\0\0\0", 4}); }

  static std::vector<std::wstring> DebugLogPaths() {
    std::vector<std::wstring> paths;
    for (const auto& entry : std::filesystem::directory_iterator(test::TestFolder())) {
      if (entry.path().filename().native().starts_with(L"vqmemdebug")) {
        paths.push_back(entry.path());
      }
    }
    return paths;
  }
  static std::vector<std::wstring> DebugMessages() {
    return test::ReadTraceMessages(DebugLogPaths().at(0));
  }
  static std::vector<std::wstring> ErrorMessages() {
    return test::ReadTraceMessages(InFolder(L"vqmem.log"));
  }

  static bool KeyExists(const std::wstring& name) {
    RegistryKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, key.Put()) == ERROR_SUCCESS;
  }
};

/// Collects what a walk reports, and stops it after `limit` entries.
template <typename Entry>
auto CollectInto(std::vector<Entry>& entries, size_t limit = SIZE_MAX) {
  return [&entries, limit](const Entry& entry) {
    entries.push_back(entry);
    return entries.size() < limit ? MemScanStep::Continue : MemScanStep::Stop;
  };
}

}  // namespace vqsm
