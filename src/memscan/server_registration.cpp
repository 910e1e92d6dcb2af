#include "memscan/server_registration.h"

#include <windows.h>

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "host/util/handles.h"
#include "host/util/libraries.h"
#include "host/util/os_info.h"
#include "host/util/registry.h"
#include "memscan/trace_log.h"
#include "vqsm/memory_server.h"

namespace vqsm {
namespace {

constexpr wchar_t kServerName[] = L"VQMemCOMServer";
constexpr wchar_t kServerDll32[] = L"VQMemCOMServer32.dll";
constexpr wchar_t kServerDll64[] = L"VQMemCOMServer64.dll";
constexpr wchar_t kAutomationMarshaller[] = L"{00020424-0000-0000-C000-000000000046}";
constexpr const wchar_t* kDefaultValue = nullptr;
constexpr const wchar_t* kNoErrorLine = nullptr;

std::wstring GuidText(const GUID& guid) {
  wchar_t text[std::size(kAutomationMarshaller)] = {};
  StringFromGUID2(guid, text, std::size(text));
  return text;
}

/// The server's identities as text, and its keys below `HKEY_CLASSES_ROOT`.
struct Names {
  std::wstring classId = GuidText(CLSID_VQMemCOMServer);
  std::wstring libraryId = GuidText(LIBID_VQMemCOMServer);
  std::wstring classKey = L"CLSID\\" + classId;
  std::wstring appKey = L"AppID\\" + classId;
  std::wstring interfaceKey = L"Interface\\" + GuidText(IID_IVQMemCOMServer);
  std::wstring libraryKey = L"TypeLib\\" + libraryId;
  std::wstring versionKey = libraryKey + L"\\1.0";
};

enum class Parent { ClassesRoot, LastTopLevelKey };

struct TextValue {
  const wchar_t* name;
  std::wstring data;
};

struct KeyRow {
  Parent parent;
  std::wstring name;
  const wchar_t* errorLine;  ///< Logged, with the error code, when the key cannot be created.
  std::vector<TextValue> values;
};

REGSAM RegistryView() { return g_isWow64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY; }

LSTATUS WriteKey(HKEY parent, REGSAM access, const KeyRow& row, RegistryKey& key) {
  LSTATUS status = RegCreateKeyExW(parent, row.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   RegistryView() | access, nullptr, key.Put(), nullptr);
  if (status != ERROR_SUCCESS) {
    if (row.errorLine) MemScanLogError(row.errorLine, status);
    return status;
  }
  for (const auto& [name, data] : row.values) {
    status = WriteRegistryText(key, name, data);
    if (status != ERROR_SUCCESS) break;
  }
  return status;
}

/// Stops at the first failure and gives its error code.
LSTATUS WriteKeys(std::initializer_list<KeyRow> rows) {
  RegistryKey topLevel;
  for (const KeyRow& row : rows) {
    RegistryKey below;
    const LSTATUS status =
        row.parent == Parent::ClassesRoot
            ? WriteKey(HKEY_CLASSES_ROOT, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, row, topLevel)
            : WriteKey(topLevel.Get(), KEY_SET_VALUE, row, below);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

LSTATUS RegisterClassKeys(const Names& names, const std::wstring& folder) {
  using enum Parent;
  MemScanLogDebug(L"RegisterCOMServer: Starting");
  const std::wstring dllPath = folder + (g_isWow64 ? kServerDll64 : kServerDll32);
  // clang-format off
  const LSTATUS status = WriteKeys({
      {ClassesRoot, names.classKey, L"RegisterCOMServer: Reg CLSID: %d",
       {{kDefaultValue, kServerName}, {L"AppID", names.classId}}},
      {LastTopLevelKey, L"InProcServer32", L"RegisterCOMServer: Reg InProcServer32: %d",
       {{kDefaultValue, dllPath}, {L"ThreadingModel", L"Both"}}},
      {LastTopLevelKey, L"TypeLib", L"RegisterCOMServer: Reg TypeLib: %d",
       {{kDefaultValue, names.libraryId}}},
      {ClassesRoot, names.appKey, L"RegisterCOMServer: Reg AppID: %d",
       {{kDefaultValue, kServerName}, {L"DLLSurrogate", L""}}},
  });
  // clang-format on
  if (status == ERROR_SUCCESS) MemScanLogDebug(L"RegisterCOMServer: Done");
  return status;
}

LSTATUS RegisterTypeLibraryKeys(const Names& names, const std::wstring& folder) {
  using enum Parent;
  MemScanLogDebug(L"RegisterTypeLib: Starting");
  MemScanLogDebug(L"RegisterTypeLib: Mode: %x", g_isWow64 ? 1 : 0);
  // clang-format off
  const LSTATUS status = WriteKeys({
      {ClassesRoot, names.interfaceKey, L"RegisterTypeLib: Interface: %d",
       {{kDefaultValue, kServerName}}},
      {LastTopLevelKey, L"ProxyStubClsid32", L"RegisterTypeLib: ProxyStubClsid32: %d",
       {{kDefaultValue, kAutomationMarshaller}}},
      {LastTopLevelKey, L"TypeLib", L"RegisterTypeLib: TypeLib: %d",
       {{kDefaultValue, names.libraryId}, {L"Version", L"1.0"}}},
      {ClassesRoot, names.versionKey + L"\\0\\win32", L"RegisterTypeLib: TypeLibWin32: %d",
       {{kDefaultValue, folder + kServerDll32}}},
      {ClassesRoot, names.versionKey, kNoErrorLine, {{kDefaultValue, kServerName}}},
      {LastTopLevelKey, L"FLAGS", L"RegisterTypeLib: Flags: %d", {{kDefaultValue, L"0"}}},
      {LastTopLevelKey, L"HELPDIR", L"RegisterTypeLib: Helpdir: %d", {{kDefaultValue, folder}}},
  });
  // clang-format on
  if (status == ERROR_SUCCESS) MemScanLogDebug(L"RegisterTypeLib: Done");
  return status;
}

std::vector<std::wstring> KeysLeavesFirst(const Names& names) {
  return {names.classKey + L"\\InProcServer32",
          names.classKey + L"\\TypeLib",
          names.classKey,
          names.appKey,
          names.interfaceKey + L"\\ProxyStubClsid32",
          names.interfaceKey + L"\\TypeLib",
          names.interfaceKey,
          names.versionKey + L"\\0\\win32",
          names.versionKey + L"\\0",
          names.versionKey + L"\\FLAGS",
          names.versionKey + L"\\HELPDIR",
          names.versionKey,
          names.libraryKey};
}

}  // namespace

bool RegisterMemScanServer() {
  const std::wstring folder = GetHostFolder();
  // A bare file name would make the surrogate load whatever the search path offers.
  if (folder.empty()) return false;
  const Names names;
  return RegisterClassKeys(names, folder) == ERROR_SUCCESS &&
         RegisterTypeLibraryKeys(names, folder) == ERROR_SUCCESS;
}

bool UnregisterMemScanServer() {
  // The 32-bit Windows XP lacks the function, and has only one view.
  decltype(&RegDeleteKeyExW) deleteKeyInView = nullptr;
  const ExportTableEntry table[] = {{deleteKeyInView, "RegDeleteKeyExW"}};
  const ModuleHolder library = BindLibrary(SystemFolderPath(L"AdvAPI32.dll"), table);

  for (const std::wstring& key : KeysLeavesFirst(Names())) {
    if (deleteKeyInView) {
      deleteKeyInView(HKEY_CLASSES_ROOT, key.c_str(), RegistryView(), 0);
    } else {
      RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    }
  }
  return true;
}

}  // namespace vqsm
