#include "scanner/quarantine/quarantine_client.h"

#include <string>
#include <utility>

#include "host/settings/environment.h"
#include "host/util/critical_section.h"
#include "host/util/impersonation.h"
#include "host/util/libraries.h"

namespace vqsm {
namespace {

constexpr int kOpenAttempts = 3;
constexpr DWORD kOpenRetryPauseMs = 1000;

struct SharedLibrary {
  CriticalSection lock;
  HldQuarantineApiHolder holder;
  uint32_t users = 0;
};

SharedLibrary& GetSharedLibrary() {
  static SharedLibrary library;
  return library;
}

ModuleHolder BindQuarantineLibrary(const std::wstring& path, HldQuarantineApi& api) {
  const ExportTableEntry exports[] = {
      {api.HLDAPI_GetLastError, "HLDAPI_GetLastError"},
      {api.HLDAPI_Initialize, "HLDAPI_Initialize"},
      {api.HLDAPI_Uninitialize, "HLDAPI_Uninitialize"},
      {api.HLDAPI_CreateObject, "HLDAPI_CreateObject"},
      {api.HLDAPI_OpenObject, "HLDAPI_OpenObject"},
      {api.HLDAPI_GetObjectId, "HLDAPI_GetObjectId"},
      {api.HLDAPI_GetObjectIndex, "HLDAPI_GetObjectIndex"},
      {api.HLDAPI_SetObjectAttribute, "HLDAPI_SetObjectAttribute"},
      {api.HLDAPI_GetObjectAttribute, "HLDAPI_GetObjectAttribute"},
      {api.HLDAPI_SetObjectData, "HLDAPI_SetObjectData"},
      {api.HLDAPI_GetObjectData, "HLDAPI_GetObjectData"},
      {api.HLDAPI_SaveObject, "HLDAPI_SaveObject"},
      {api.HLDAPI_DeleteObject, "HLDAPI_DeleteObject"},
      {api.HLDAPI_CloseObject, "HLDAPI_CloseObject"},
      {api.HLDAPI_FindFirstObject, "HLDAPI_FindFirstObject"},
      {api.HLDAPI_FindNextObject, "HLDAPI_FindNextObject"},
      {api.HLDAPI_FindClose, "HLDAPI_FindClose"},
  };
  return BindLibrary(path, exports);
}

/// An empty holder on failure.
HldQuarantineApiHolder LoadQuarantineLibrary() {
  const std::wstring path = BaseFolderPath(VQSM_HLD_LIBRARY_NAME);
  if (path.size() >= MAX_PATH) return {};

  auto api = std::make_unique<HldQuarantineApi>();
  CheckedModule module(BindQuarantineLibrary(path, *api).Release());
  uint32_t libraryVersion = 0;
  if (!module || !api->HLDAPI_Initialize(VQSM_HLD_API_VERSION, &libraryVersion)) return {};
  return {std::move(api), std::move(module)};
}

/// The export's answer; 0 without a table.
template <typename Result, typename... Params>
Result CallAsProcess(const HldQuarantineApiHolder& holder,
                     Result (*HldQuarantineApi::*entry)(Params...),
                     std::type_identity_t<Params>... arguments) {
  if (!holder.api) return 0;
  const ActAsProcess asProcess;
  return (*holder.api.*entry)(arguments...);
}

}  // namespace

QuarantineApiUse AcquireQuarantineApi() {
  SharedLibrary& library = GetSharedLibrary();
  const std::lock_guard lock(library.lock);
  const ActAsProcess asProcess;
  if (library.users == 0) library.holder = LoadQuarantineLibrary();
  if (!library.holder.api) return nullptr;
  ++library.users;
  return QuarantineApiUse(&library.holder);
}

void ReleaseQuarantineApi::operator()(const HldQuarantineApiHolder*) const {
  SharedLibrary& library = GetSharedLibrary();
  const std::lock_guard lock(library.lock);
  if (--library.users != 0) return;
  const ActAsProcess asProcess;
  library.holder.api->HLDAPI_Uninitialize();
  library.holder = {};
}

uint32_t HldGetLastError(const HldQuarantineApiHolder& holder) {
  return CallAsProcess(holder, &HldQuarantineApi::HLDAPI_GetLastError);
}

QuarantineObject HldCreateObject(const HldQuarantineApiHolder& holder) {
  HldObject object = nullptr;
  if (!CallAsProcess(holder, &HldQuarantineApi::HLDAPI_CreateObject, &object)) return {};
  return QuarantineObject(object, {&holder});
}

QuarantineObject HldOpenObject(const HldQuarantineApiHolder& holder, uint32_t id) {
  if (!holder.api) return {};
  const ActAsProcess asProcess;
  for (int attempt = 1;; ++attempt) {
    HldObject object = nullptr;
    if (holder.api->HLDAPI_OpenObject(id, &object)) return QuarantineObject(object, {&holder});
    if (holder.api->HLDAPI_GetLastError() != VQSM_HLD_ERROR_TRY_AGAIN) return {};
    if (attempt == kOpenAttempts) return {};
    Sleep(kOpenRetryPauseMs);
  }
}

bool HldGetObjectId(const HldQuarantineApiHolder& holder, HldObject object, uint32_t& id) {
  return CallAsProcess(holder, &HldQuarantineApi::HLDAPI_GetObjectId, object, &id) == 1;
}

bool HldSaveObject(const HldQuarantineApiHolder& holder, HldObject object) {
  return CallAsProcess(holder, &HldQuarantineApi::HLDAPI_SaveObject, object) != 0;
}

bool HldCloseObject(const HldQuarantineApiHolder& holder, HldObject object) {
  return CallAsProcess(holder, &HldQuarantineApi::HLDAPI_CloseObject, object) != 0;
}

bool HldSetObjectAttribute(const HldQuarantineApiHolder& holder, HldObject object, const char* name,
                           uint32_t type, const void* value, uint32_t size) {
  return CallAsProcess(holder, &HldQuarantineApi::HLDAPI_SetObjectAttribute, object, name, type,
                       value, size) != 0;
}

bool HldSetObjectAttributeU32(const HldQuarantineApiHolder& holder, HldObject object,
                              const char* name, uint32_t value) {
  return HldSetObjectAttribute(holder, object, name, VQSM_HLD_TYPE_NUMBER, &value, sizeof(value));
}

bool HldSetObjectAttributeTime(const HldQuarantineApiHolder& holder, HldObject object,
                               const char* name, const SYSTEMTIME& time) {
  return HldSetObjectAttribute(holder, object, name, VQSM_HLD_TYPE_TIME, &time, sizeof(time));
}

bool HldSetObjectAttributeText(const HldQuarantineApiHolder& holder, HldObject object,
                               const char* name, std::string_view text) {
  const std::string terminated(text);
  return HldSetObjectAttribute(holder, object, name, VQSM_HLD_TYPE_TEXT, terminated.c_str(),
                               terminated.size() + 1);
}

bool HldGetObjectAttributeU32(const HldQuarantineApiHolder& holder, HldObject object,
                              const char* name, uint32_t& value) {
  uint32_t type = VQSM_HLD_TYPE_NUMBER;
  uint32_t size = sizeof(value);
  return CallAsProcess(holder, &HldQuarantineApi::HLDAPI_GetObjectAttribute, object, name, &type,
                       &value, &size) != 0;
}

bool HldSetObjectData(const HldQuarantineApiHolder& holder, HldObject object,
                      std::span<const std::byte> data) {
  return CallAsProcess(holder, &HldQuarantineApi::HLDAPI_SetObjectData, object, VQSM_HLD_MAIN_DATA,
                       data.data(), data.size()) != 0;
}

bool HldGetObjectDataSize(const HldQuarantineApiHolder& holder, HldObject object, uint32_t& size) {
  size = 0;
  CallAsProcess(holder, &HldQuarantineApi::HLDAPI_GetObjectData, object, VQSM_HLD_MAIN_DATA,
                nullptr, &size);
  return size != 0;
}

bool HldGetObjectData(const HldQuarantineApiHolder& holder, HldObject object,
                      std::span<std::byte> buffer) {
  uint32_t size = buffer.size();
  return CallAsProcess(holder, &HldQuarantineApi::HLDAPI_GetObjectData, object, VQSM_HLD_MAIN_DATA,
                       buffer.data(), &size) != 0;
}

}  // namespace vqsm
