#include <set>

#include "memscan/mem_scan_fixture.h"

namespace vqsm {
namespace {

using testing::ElementsAre;

const std::wstring kClassId = L"{600B52DC-DE32-41FF-A823-59337575B865}";
const std::wstring kLibraryId = L"{4DD459A2-8448-49BB-8959-B1F77987C304}";
const std::wstring kClass = kClassKey;
const std::wstring kApp = L"AppID\\" + kClassId;
const std::wstring kInterface = L"Interface\\{F144FC2A-12C9-40D8-A41E-FE514F2E6300}";
const std::wstring kLibrary = L"TypeLib\\" + kLibraryId;

/// All of a `REG_SZ` value's data, so with its terminator.
std::wstring RawValue(const std::wstring& keyName, const wchar_t* name) {
  RegistryKey key;
  RegOpenKeyExW(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, key.Put());
  wchar_t data[1024];
  DWORD size = sizeof(data);
  DWORD type = REG_NONE;
  RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
  return type == REG_SZ ? std::wstring(data, size / sizeof(wchar_t)) : L"(missing)";
}

class ServerRegistrationSerial : public MemScanTest {
 protected:
  static LSTATUS WINAPI CreateKey(HKEY parent, LPCWSTR name, DWORD, LPWSTR, DWORD, REGSAM access,
                                  LPSECURITY_ATTRIBUTES, PHKEY key, LPDWORD) {
    accessMasks_.insert(access);
    return --callsUntilFailure_ == 0 ? ERROR_ACCESS_DENIED : RegCreateKeyW(parent, name, key);
  }

  static inline std::set<REGSAM> accessMasks_;
  static inline int callsUntilFailure_ = 0;
};

TEST_F(ServerRegistrationSerial, WritesEveryValueAndRemovesEveryKey) {
  const std::wstring folder = test::TestBinaryPath() + L'\\';
  for (const bool wow64 : {false, true}) {
    g_isWow64 = wow64;
    ASSERT_TRUE(RegisterMemScanServer());
    const struct {
      std::wstring key;
      const wchar_t* name;
      std::wstring data;
    } values[] = {
        {kClass, L"", L"VQMemCOMServer"},
        {kClass, L"AppID", kClassId},
        {kClass + L"\\InProcServer32", L"",
         folder + (wow64 ? L"VQMemCOMServer64.dll" : L"VQMemCOMServer32.dll")},
        {kClass + L"\\InProcServer32", L"ThreadingModel", L"Both"},
        {kClass + L"\\TypeLib", L"", kLibraryId},
        {kApp, L"", L"VQMemCOMServer"},
        {kApp, L"DLLSurrogate", {}},
        {kInterface, L"", L"VQMemCOMServer"},
        {kInterface + L"\\ProxyStubClsid32", L"", L"{00020424-0000-0000-C000-000000000046}"},
        {kInterface + L"\\TypeLib", L"", kLibraryId},
        {kInterface + L"\\TypeLib", L"Version", L"1.0"},
        {kLibrary + L"\\1.0\\0\\win32", L"", folder + L"VQMemCOMServer32.dll"},
        {kLibrary + L"\\1.0", L"", L"VQMemCOMServer"},
        {kLibrary + L"\\1.0\\FLAGS", L"", L"0"},
        {kLibrary + L"\\1.0\\HELPDIR", L"", folder},
    };
    for (const auto& [key, name, data] : values) EXPECT_EQ(RawValue(key, name), data + L'\0');

    EXPECT_TRUE(UnregisterMemScanServer());
    for (const auto& key : {kClass, kApp, kInterface, kLibrary}) EXPECT_FALSE(KeyExists(key));
    EXPECT_TRUE(UnregisterMemScanServer());
  }
}

TEST_F(ServerRegistrationSerial, UsesTheViewOfTheServer) {
  const test::ImportPatch patch("RegCreateKeyExW", &CreateKey);
  RegisterMemScanServer();
  EXPECT_THAT(std::exchange(accessMasks_, {}), ElementsAre(0x202, 0x206));
  g_isWow64 = true;
  RegisterMemScanServer();
  EXPECT_THAT(accessMasks_, ElementsAre(0x102, 0x106));
}

TEST_F(ServerRegistrationSerial, UnregistersOnASystemWithoutViews) {
  ASSERT_TRUE(RegisterMemScanServer());
  const test::ImportPatch<decltype(GetProcAddress)> patch(
      "GetProcAddress", [](HMODULE, LPCSTR) WINAPI -> FARPROC { return nullptr; });
  UnregisterMemScanServer();
  for (const auto& key : {kClass, kApp, kInterface, kLibrary}) EXPECT_FALSE(KeyExists(key));
}

TEST_F(ServerRegistrationSerial, StopsAtAKeyThatCannotBeCreatedAndNamesIt) {
  constexpr int kKeyCount = 11;
  OpenMemScanLogs();
  const test::ImportPatch patch("RegCreateKeyExW", &CreateKey);
  for (int failing = 1; failing <= kKeyCount; ++failing) {
    callsUntilFailure_ = failing;
    EXPECT_FALSE(RegisterMemScanServer());
    EXPECT_EQ(callsUntilFailure_, 0) << "went on after key " << failing;
  }
  EXPECT_THAT(
      ErrorMessages(),
      ElementsAre(L"RegisterCOMServer: Reg CLSID: 5", L"RegisterCOMServer: Reg InProcServer32: 5",
                  L"RegisterCOMServer: Reg TypeLib: 5", L"RegisterCOMServer: Reg AppID: 5",
                  L"RegisterTypeLib: Interface: 5", L"RegisterTypeLib: ProxyStubClsid32: 5",
                  L"RegisterTypeLib: TypeLib: 5", L"RegisterTypeLib: TypeLibWin32: 5",
                  L"RegisterTypeLib: Flags: 5", L"RegisterTypeLib: Helpdir: 5"));
}

}  // namespace
}  // namespace vqsm
