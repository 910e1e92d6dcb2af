/*
 * Reads one stored object through the exports of hld.dll. The library must have been installed in
 * the base folder first, or loading fails and the constructor throws. The constructor loads,
 * initializes and opens in that order, the readers share the library and object handles, and the
 * destructor undoes the steps in reverse.
 */
#include "system/system_scan/quarantine_store.h"

#include <stdexcept>

#include "support/host.h"

namespace vqsm::test {

std::wstring InstallQuarantineLibrary() {
  return CopyIntoFolder(DistPath(L"hld.dll"), TestHost::BaseFolder());
}

QuarantinedObject::QuarantinedObject(uint32_t id)
    : library_(LoadLibraryW((TestHost::BaseFolder() + L"\\hld.dll").c_str())) {
  if (!library_ || !Export<HldInitializeFn>("HLDAPI_Initialize")(VQSM_HLD_API_VERSION, nullptr) ||
      !Export<HldOpenObjectFn>("HLDAPI_OpenObject")(id, &object_)) {
    throw std::runtime_error("no quarantined object " + std::to_string(id));
  }
}

QuarantinedObject::~QuarantinedObject() {
  Export<HldCloseObjectFn>("HLDAPI_CloseObject")(object_);
  Export<HldUninitializeFn>("HLDAPI_Uninitialize")();
  FreeLibrary(library_);
}

uint32_t QuarantinedObject::Read(const std::string& name, uint32_t type, void* value,
                                 uint32_t capacity) const {
  // The capacity goes in as the room available and comes back as the size of the value.
  const bool read = Export<HldGetObjectAttributeFn>("HLDAPI_GetObjectAttribute")(
      object_, ("object/public/" + name).c_str(), &type, value, &capacity);
  return read ? capacity : 0;
}

std::string QuarantinedObject::Text(const std::string& name) const {
  char text[MAX_PATH];
  const uint32_t size = Read(name, VQSM_HLD_TYPE_TEXT, text, sizeof(text));
  // The size includes the terminator: "Spy" is read as 4 bytes and returned as 3.
  return size != 0 && text[size - 1] == '\0' ? std::string(text, size - 1) : "(none)";
}

uint32_t QuarantinedObject::Number(const std::string& name) const {
  // Preset, so that a failed read returns all ones.
  uint32_t number = UINT32_MAX;
  Read(name, VQSM_HLD_TYPE_NUMBER, &number, sizeof(number));
  return number;
}

SYSTEMTIME QuarantinedObject::Time(const std::string& name) const {
  SYSTEMTIME time{};
  Read(name, VQSM_HLD_TYPE_TIME, &time, sizeof(time));
  return time;
}

std::string QuarantinedObject::Data() const {
  const auto get = Export<HldGetObjectDataFn>("HLDAPI_GetObjectData");
  // The first call has no buffer and only fetches the size; the second fills the string.
  uint32_t size = 0;
  get(object_, VQSM_HLD_MAIN_DATA, nullptr, &size);
  std::string data(size, '\0');
  get(object_, VQSM_HLD_MAIN_DATA, data.data(), &size);
  return data;
}

}  // namespace vqsm::test
