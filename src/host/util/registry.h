/// Reading and writing the registry. A missing key or value is told by the result. No state is
/// kept.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/util/handles.h"

namespace vqsm {

/// None when the key cannot be opened.
RegistryKey OpenRegistryKey(HKEY root, const wchar_t* subkey, REGSAM access = KEY_QUERY_VALUE);
RegistryKey OpenRegistryKey(HKEY root, const char* subkey, REGSAM access = KEY_QUERY_VALUE);
/// Opens the key, which is created when it is missing.
RegistryKey CreateRegistryKey(HKEY root, const wchar_t* subkey, REGSAM access = KEY_SET_VALUE);

// These two take only a `REG_DWORD` of four bytes.
std::optional<uint32_t> ReadRegistryDword(HKEY root, const wchar_t* subkey, const wchar_t* value);
std::optional<uint32_t> ReadIsEnginesUpdated(HKEY root, const char* subkey);

/// The data of a value of any type, read as a text; empty when there is no such value.
std::wstring ReadRegistryStringValue(HKEY key, const wchar_t* value);
/// A `REG_SZ` or `REG_EXPAND_SZ` that is not empty, with its environment references expanded.
std::optional<std::wstring> ReadRegistryExpandedString(HKEY root, const wchar_t* subkey,
                                                       const wchar_t* value);
/// Appends the texts of a `REG_MULTI_SZ` below `HKEY_LOCAL_MACHINE`. False when the value is
/// missing or its list was not ended properly; the texts of such a list are appended all the same.
bool ReadRegistryMultiString(const wchar_t* subkey, const wchar_t* value,
                             std::vector<std::wstring>& out);
/// The first text of such a list that names an existing file; empty when none does.
std::wstring FindFirstFileInRegistryList(const wchar_t* subkey, const wchar_t* value);

std::vector<std::wstring> EnumerateSubkeyNames(HKEY key);

// These two give the system's error code, also for a key that is not open.
LSTATUS WriteRegistryDword(const RegistryKey& key, const wchar_t* value, uint32_t number);
LSTATUS WriteRegistryText(const RegistryKey& key, const wchar_t* value, const std::wstring& text);

bool SetHiveResetRequired(HKEY root, const wchar_t* subkey, uint32_t value);
bool ClearHiveResetRequired(HKEY root, const wchar_t* subkey);

/// False, with `out` empty, on failure and, with `rejectUnexpanded`, when a percent sign remains.
bool ExpandEnvironmentString(const std::wstring& text, std::wstring& out, bool rejectUnexpanded);

}  // namespace vqsm
