#include "host/util/registry.h"

#include <windows.h>

#include <limits>

#include "host/util/file_system.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr DWORD kLargestMultiStringBytes = 0x100000;
constexpr wchar_t kHiveResetRequired[] = L"HiveResetRequired";

struct TextValue {
  DWORD type = REG_NONE;
  std::wstring data;  ///< With the zeros that were stored, and without an odd last byte.

  std::wstring FirstText() const { return data.substr(0, data.find(L'\0')); }
};

std::optional<TextValue> QueryText(HKEY key, const wchar_t* name,
                                   DWORD largestBytes = std::numeric_limits<int32_t>::max()) {
  TextValue value;
  DWORD size = 0;
  if (!key || RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS ||
      size > largestBytes) {
    return std::nullopt;
  }
  value.data.resize(size / sizeof(wchar_t) + 1);
  size = value.data.size() * sizeof(wchar_t);
  auto* bytes = reinterpret_cast<BYTE*>(value.data.data());
  if (RegQueryValueExW(key, name, nullptr, &value.type, bytes, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.data.resize(size / sizeof(wchar_t));
  return value;
}

std::optional<uint32_t> QueryDword(const RegistryKey& key, const wchar_t* name) {
  uint32_t value = 0;
  DWORD type = REG_NONE;
  DWORD size = sizeof(value);
  auto* bytes = reinterpret_cast<BYTE*>(&value);
  if (!key || RegQueryValueExW(key.Get(), name, nullptr, &type, bytes, &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(value)) {
    return std::nullopt;
  }
  return value;
}

LSTATUS WriteValue(const RegistryKey& key, const wchar_t* name, DWORD type, const void* data,
                   DWORD size) {
  if (!key) return ERROR_INVALID_HANDLE;
  return RegSetValueExW(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

}  // namespace

RegistryKey OpenRegistryKey(HKEY root, const wchar_t* subkey, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey, 0, access, &key) != ERROR_SUCCESS) return {};
  return RegistryKey(key);
}

RegistryKey OpenRegistryKey(HKEY root, const char* subkey, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey, 0, access, &key) != ERROR_SUCCESS) return {};
  return RegistryKey(key);
}

RegistryKey CreateRegistryKey(HKEY root, const wchar_t* subkey, REGSAM access) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return {};
  }
  return RegistryKey(key);
}

std::optional<uint32_t> ReadRegistryDword(HKEY root, const wchar_t* subkey, const wchar_t* value) {
  return QueryDword(OpenRegistryKey(root, subkey), value);
}

std::optional<uint32_t> ReadIsEnginesUpdated(HKEY root, const char* subkey) {
  return QueryDword(OpenRegistryKey(root, subkey), L"IsEnginesUpdated");
}

std::wstring ReadRegistryStringValue(HKEY key, const wchar_t* value) {
  return QueryText(key, value).value_or(TextValue{}).FirstText();
}

std::optional<std::wstring> ReadRegistryExpandedString(HKEY root, const wchar_t* subkey,
                                                       const wchar_t* value) {
  const auto stored = QueryText(OpenRegistryKey(root, subkey).Get(), value);
  if (!stored || (stored->type != REG_SZ && stored->type != REG_EXPAND_SZ)) return std::nullopt;
  const std::wstring text = stored->FirstText();
  if (text.empty()) return std::nullopt;
  std::wstring expanded;
  return ExpandEnvironmentString(text, expanded, false) ? expanded : text;
}

bool ReadRegistryMultiString(const wchar_t* subkey, const wchar_t* value,
                             std::vector<std::wstring>& out) {
  const RegistryKey key = OpenRegistryKey(HKEY_LOCAL_MACHINE, subkey);
  const auto stored = QueryText(key.Get(), value, kLargestMultiStringBytes);
  if (!stored || stored->type != REG_MULTI_SZ) return false;
  const std::wstring terminator(1, L'\0');
  SplitWideString(stored->data + terminator, terminator, out, /*keepEmpty=*/false);
  return stored->data.ends_with(terminator + terminator);
}

std::wstring FindFirstFileInRegistryList(const wchar_t* subkey, const wchar_t* value) {
  std::vector<std::wstring> paths;
  ReadRegistryMultiString(subkey, value, paths);
  for (const std::wstring& path : paths) {
    if (GetWidePathKind(path) == PathKind::File) return path;
  }
  return {};
}

std::vector<std::wstring> EnumerateSubkeyNames(HKEY key) {
  DWORD count = 0;
  DWORD longestName = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, &longestName, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return {};
  }
  std::vector<std::wstring> names;
  std::wstring name(longestName + 1, L'\0');
  for (DWORD index = 0; index < count; ++index) {
    DWORD length = name.size();
    const LSTATUS status =
        RegEnumKeyExW(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status == ERROR_SUCCESS) names.emplace_back(name.data(), length);
  }
  return names;
}

LSTATUS WriteRegistryDword(const RegistryKey& key, const wchar_t* value, uint32_t number) {
  return WriteValue(key, value, REG_DWORD, &number, sizeof(number));
}

LSTATUS WriteRegistryText(const RegistryKey& key, const wchar_t* value, const std::wstring& text) {
  return WriteValue(key, value, REG_SZ, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
}

bool SetHiveResetRequired(HKEY root, const wchar_t* subkey, uint32_t value) {
  return WriteRegistryDword(CreateRegistryKey(root, subkey), kHiveResetRequired, value) ==
         ERROR_SUCCESS;
}

bool ClearHiveResetRequired(HKEY root, const wchar_t* subkey) {
  const RegistryKey key = CreateRegistryKey(root, subkey);
  return key && RegDeleteValueW(key.Get(), kHiveResetRequired) == ERROR_SUCCESS;
}

bool ExpandEnvironmentString(const std::wstring& text, std::wstring& out, bool rejectUnexpanded) {
  std::wstring expanded(ExpandEnvironmentStringsW(text.c_str(), nullptr, 0), L'\0');
  const DWORD size = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), expanded.size());
  out.clear();  // Only now, since `text` may be the same string.
  if (size == 0 || size > expanded.size()) return false;
  expanded.resize(size - 1);
  if (rejectUnexpanded && expanded.find(L'%') != expanded.npos) return false;
  out = std::move(expanded);
  return true;
}

}  // namespace vqsm
