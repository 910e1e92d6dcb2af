#include "host/settings/product_identity.h"

#include <windows.h>

#include <cstdint>

#include "host/util/bounded_text.h"
#include "host/util/libraries.h"
#include "host/util/registry.h"

namespace vqsm {
namespace {

constexpr wchar_t kProductsRoot[] = LR"(SOFTWARE\Marrowind\Velquor\RZO)";
constexpr const wchar_t* kDelayLoadingKeys[] = {
    LR"(SOFTWARE\Velquor\KLN\Delay Loading\100)",
    LR"(SOFTWARE\Marrowind\Velquor\Delay Loading\100)",
};

/// The first argument of both functions of the product-information library.
constexpr uint32_t kInfoCapacity = 200;

struct AppVersion {
  uint32_t major;
  uint32_t minor;
  uint32_t build;
};

// Both answer 0 on success.
using GetAppName = uint32_t WINAPI(uint32_t capacity, wchar_t* name, uint32_t* length);
using GetAppVersion = uint32_t WINAPI(uint32_t capacity, AppVersion* version);

/// Leaves `text` as it is when there is no such value.
bool ReadText(const std::wstring& key, const wchar_t* value, std::wstring& text) {
  const auto stored = ReadRegistryExpandedString(HKEY_LOCAL_MACHINE, key.c_str(), value);
  if (stored) text = *stored;
  return stored.has_value();
}

bool AskInfoLibrary(ProductIdentity& identity) {
  GetAppName* getName = nullptr;
  GetAppVersion* getVersion = nullptr;
  const ExportTableEntry table[] = {
      {getName, "_PXLocalInfo_GetAppName@12"},
      {getVersion, "_PXLocalInfo_GetAppVersion@8", Export::Optional},
  };
  const ModuleHolder library = BindLibrary(FindDelayLoadingPath(L"PXLocalInfoAPI.dll"), table);
  if (!library) return false;

  wchar_t name[kInfoCapacity] = {};
  uint32_t length = 0;
  if (getName(kInfoCapacity, name, &length) == 0 && length < kInfoCapacity) {
    identity.name = FieldText(name);
  }
  AppVersion version{};
  if (getVersion && getVersion(kInfoCapacity, &version) == 0) {
    identity.version = std::to_wstring(version.major) + L'.' + std::to_wstring(version.minor);
    identity.build = std::to_wstring(version.build);
  }
  ReadText(kProductsRoot, L"Lang", identity.language);
  return !identity.name.empty() || !identity.version.empty();
}

bool AskRegistry(ProductIdentity& identity) {
  const auto product =
      ReadRegistryDword(HKEY_LOCAL_MACHINE, kProductsRoot, L"LastInstalledProduct");
  if (!product) return false;
  const std::wstring key = kProductsRoot + (LR"(\Products\)" + std::to_wstring(*product));
  bool found = ReadText(key, L"productname", identity.name);
  found |= ReadText(key, L"version", identity.version);
  found |= ReadText(key, L"build", identity.build);
  found |= ReadText(key, L"Language", identity.language);
  return found;
}

/// Has the identity read while the library loads. That is under the loader's lock, so reading it
/// waits for no thread and needs no other object of the library. The settings refer to this file,
/// which keeps it in every link.
[[maybe_unused]] const ProductIdentity& g_identityAtLoad = GetProductIdentity();

}  // namespace

const ProductIdentity& GetProductIdentity() {
  static const ProductIdentity identity = [] {
    ProductIdentity loaded;
    LoadProductIdentity(loaded);
    return loaded;
  }();
  return identity;
}

bool LoadProductIdentity(ProductIdentity& identity) {
  identity = {};
  identity.fromInfoLibrary = AskInfoLibrary(identity);
  identity.found = identity.fromInfoLibrary || AskRegistry(identity);
  return identity.found;
}

std::wstring FindDelayLoadingPath(const wchar_t* fileName) {
  for (const wchar_t* key : kDelayLoadingKeys) {
    std::wstring path = FindFirstFileInRegistryList(key, fileName);
    if (!path.empty()) return path;
  }
  return {};
}

}  // namespace vqsm
