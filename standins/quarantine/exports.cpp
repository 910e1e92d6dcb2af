// A stand-in for the quarantine library. It keeps its objects in the folder "quarantine" beside
// itself, and its error codes are those of Win32.

#include <windows.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quarantine/object_store.h"
#include "vqsm/quarantine.h"

struct HldObjectTag : vqsm::standin::StoredObject {};

struct HldSearchTag {
  std::vector<uint32_t> ids;
  size_t next = 0;
};

namespace vqsm::standin {
namespace {

HMODULE g_module = nullptr;
DWORD g_lastErrorSlot = TLS_OUT_OF_INDEXES;
std::optional<ObjectStore> g_store;

void Require(bool condition, uint32_t error = ERROR_INVALID_PARAMETER) {
  if (!condition) throw StoreError{error};
}

const ObjectStore& Store() {
  if (!g_store) throw StoreError{ERROR_NOT_READY};
  return *g_store;
}

/// Runs the body of an export and turns its outcome into the export's answer.
template <typename Body>
int Serve(const Body& body) noexcept {
  uint32_t error = ERROR_NOT_ENOUGH_MEMORY;
  try {
    body();
    return 1;
  } catch (const StoreError& failure) {
    error = failure.code;
  } catch (...) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  TlsSetValue(g_lastErrorSlot, ULongToPtr(error));
  return 0;
}

std::wstring StoreFolder() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = GetModuleFileNameW(g_module, path.data(), path.size());
  Require(length != 0 && length < path.size(), ERROR_FILENAME_EXCED_RANGE);
  return path.substr(0, path.rfind(L'\\', length) + 1) + L"quarantine";
}

std::string CopyIn(const void* bytes, uint32_t size) {
  Require(bytes || size == 0);
  return size == 0 ? std::string() : std::string(static_cast<const char*>(bytes), size);
}

/// `size` comes in as the capacity and leaves as the size needed. A null buffer asks only for that.
void CopyOut(const std::string& bytes, void* buffer, uint32_t& size) {
  const uint32_t capacity = std::exchange(size, bytes.size());
  if (!buffer) return;
  Require(capacity >= bytes.size(), ERROR_INSUFFICIENT_BUFFER);
  bytes.copy(static_cast<char*>(buffer), bytes.size());
}

HldObject HandOut(StoredObject object) {
  return std::make_unique<HldObjectTag>(HldObjectTag{std::move(object)}).release();
}

uint32_t NextId(HldSearchTag& search) {
  Require(search.next < search.ids.size(), ERROR_NO_MORE_ITEMS);
  return search.ids[search.next++];
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void* /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = module;
    g_lastErrorSlot = TlsAlloc();
  }
  if (reason == DLL_PROCESS_DETACH) TlsFree(g_lastErrorSlot);
  return g_lastErrorSlot != TLS_OUT_OF_INDEXES;
}

uint32_t HLDAPI_GetLastError() { return PtrToUlong(TlsGetValue(g_lastErrorSlot)); }

int HLDAPI_Initialize(uint32_t version, uint32_t* libraryVersion) {
  return Serve([&] {
    Require(version == VQSM_HLD_API_VERSION, ERROR_REVISION_MISMATCH);
    if (!g_store) g_store.emplace(StoreFolder());
    if (libraryVersion) *libraryVersion = VQSM_HLD_API_VERSION;
  });
}

int HLDAPI_Uninitialize() {
  return Serve([] { g_store.reset(); });
}

int HLDAPI_CreateObject(HldObject* object) {
  return Serve([&] {
    Require(object);
    *object = HandOut(Store().Create());
  });
}

int HLDAPI_OpenObject(uint32_t id, HldObject* object) {
  return Serve([&] {
    Require(object);
    *object = HandOut(Store().Load(id));
  });
}

int HLDAPI_GetObjectId(HldObject object, uint32_t* id) {
  return Serve([&] {
    Require(object && id);
    *id = object->id;
  });
}

int HLDAPI_GetObjectIndex(HldObject object, uint32_t* index) {
  return Serve([&] {
    Require(object && index);
    const std::vector<uint32_t> ids = Store().List();
    const auto found = std::ranges::find(ids, object->id);
    Require(found != ids.end(), ERROR_FILE_NOT_FOUND);
    *index = found - ids.begin();
  });
}

int HLDAPI_SetObjectAttribute(HldObject object, const char* name, uint32_t type, const void* value,
                              uint32_t size) {
  return Serve([&] {
    Require(object && name);
    object->attributes[name] = {type, CopyIn(value, size)};
  });
}

int HLDAPI_GetObjectAttribute(HldObject object, const char* name, uint32_t* type, void* buffer,
                              uint32_t* size) {
  return Serve([&] {
    Require(object && name && type && size);
    const auto found = object->attributes.find(name);
    Require(found != object->attributes.end(), ERROR_NOT_FOUND);
    const uint32_t wanted = std::exchange(*type, found->second.type);
    Require(wanted == *type, ERROR_DATATYPE_MISMATCH);
    CopyOut(found->second.value, buffer, *size);
  });
}

int HLDAPI_SetObjectData(HldObject object, uint32_t block, const void* data, uint32_t size) {
  return Serve([&] {
    Require(object && block == VQSM_HLD_MAIN_DATA);
    object->data = CopyIn(data, size);
  });
}

int HLDAPI_GetObjectData(HldObject object, uint32_t block, void* buffer, uint32_t* size) {
  return Serve([&] {
    Require(object && block == VQSM_HLD_MAIN_DATA && size);
    CopyOut(object->data, buffer, *size);
  });
}

int HLDAPI_SaveObject(HldObject object) {
  return Serve([&] {
    Require(object);
    Store().Save(*object);
  });
}

int HLDAPI_DeleteObject(uint32_t id) {
  return Serve([&] { Store().Delete(id); });
}

int HLDAPI_CloseObject(HldObject object) {
  const std::unique_ptr<HldObjectTag> owned(object);
  return Serve([&] { Require(owned != nullptr); });
}

int HLDAPI_FindFirstObject(HldSearch* search, uint32_t* id) {
  return Serve([&] {
    Require(search && id);
    auto started = std::make_unique<HldSearchTag>(HldSearchTag{Store().List()});
    *id = NextId(*started);
    *search = started.release();
  });
}

int HLDAPI_FindNextObject(HldSearch search, uint32_t* id) {
  return Serve([&] {
    Require(search && id);
    *id = NextId(*search);
  });
}

int HLDAPI_FindClose(HldSearch search) {
  const std::unique_ptr<HldSearchTag> owned(search);
  return Serve([&] { Require(owned != nullptr); });
}

}  // extern "C"

}  // namespace vqsm::standin
