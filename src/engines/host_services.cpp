#include "engines/host_services.h"

#include <windows.h>

#include <utility>

#include "engines/engine_handle_list.h"
#include "engines/sector_access.h"
#include "host/util/boundary.h"
#include "records/hive/hive_db_manager.h"

namespace vqsm {
namespace {

void* VQSM_CDECL HostCreateTempFile(const void* name, uint32_t wide) {
  if (!name) return INVALID_HANDLE_VALUE;
  const auto createWith = [](auto create, const auto* path) {
    return HandleHolder(create(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  };
  HandleHolder file = wide ? createWith(CreateFileW, static_cast<const wchar_t*>(name))
                           : createWith(CreateFileA, static_cast<const char*>(name));
  if (!file) return INVALID_HANDLE_VALUE;
  return AtBoundary(INVALID_HANDLE_VALUE, [&] {
    HANDLE lent = file.Get();
    AddEngineTempFile(std::move(file));
    return lent;
  });
}

uint32_t VQSM_CDECL HostCloseTempFile(void* systemHandle) {
  return CloseEngineTempFile(systemHandle);
}

uint32_t VQSM_CDECL HostDeleteTempFile(const void* name, uint32_t wide) {
  if (!name) return 0;
  return wide ? DeleteFileW(static_cast<const wchar_t*>(name)) != 0
              : DeleteFileA(static_cast<const char*>(name)) != 0;
}

uint32_t VQSM_CDECL HostFileRecordProperty(uint32_t file, uint32_t id, uint32_t mode,
                                           const ZnaPropertyOptions* options, void* buffer,
                                           uint32_t size, uint32_t* valueSize) {
  return AtBoundary<uint32_t>(VQSM_HOST_ERROR_OTHER, [&]() -> uint32_t {
    // Borrowed for the whole call: the scan commits the record once its handle has left the list.
    const auto handle = BorrowedEngineHandle::ByHandleId(file);
    const FileRecordRef record = handle ? handle->GetTopFileRecord() : nullptr;
    if (file != 0 && !record) return VQSM_PROPERTY_NO_RECORD;
    return static_cast<uint32_t>(GetHiveDbManager().AccessRecordProperty(record, id, mode, options,
                                                                         buffer, size, valueSize));
  });
}

uint32_t VQSM_CDECL HostSetOneStub(uint32_t* value) {
  if (value) *value = 1;
  return 0;
}

uint32_t VQSM_CDECL HostAnswerZero() { return 0; }

uint32_t VQSM_CDECL HostNotSupported() { return VQSM_HOST_ERROR_OTHER; }

}  // namespace

const ZnaHostServices& FillZnaHostServices() {
  // Other engines may be using the table: each entry is only ever given the value that it has.
  static ZnaHostServices services;
  services.count = VQSM_HOST_SERVICE_COUNT;
  FillFileServices(services);
  FillMemoryServices(services);
  services.readWriteBootSector = HostReadWriteBootSector;
  services.readWriteSectorChs = HostReadWriteSectorCHS;
  services.readWriteSectorLba = HostReadWriteSectorLBA;
  services.getDriveGeometry = HostGetDriveGeometry;
  services.createTempFile = HostCreateTempFile;
  services.closeTempFile = HostCloseTempFile;
  services.deleteTempFile = HostDeleteTempFile;
  services.fileRecordProperty = HostFileRecordProperty;
  services.setOne = HostSetOneStub;
  services.unused10 = HostAnswerZero;
  services.unused20 = HostAnswerZero;
  services.notSupported = HostNotSupported;
  return services;
}

}  // namespace vqsm
