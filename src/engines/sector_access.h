/// The host services for raw sectors, described in `ZnaHostServices`. Any thread may call them.
#pragma once

#include <cstdint>

#include "scanner/model/scan_result.h"
#include "vqsm/engine.h"

namespace vqsm {

/// A boot record as the engines and the services name it.
struct BootRecordAddress {
  uint32_t drive;   ///< A volume index or a BIOS drive number.
  uint32_t target;  ///< `VQSM_BOOT_TARGET_*`.

  /// From a task's target: a drive letter for a boot sector, else a BIOS drive number.
  static BootRecordAddress OfTarget(uint32_t drive, TargetKind targetKind);
};

/// `drive` and `targetKind` are those of the task's target.
bool CheckBootSectorReadable(uint32_t drive, TargetKind targetKind);

uint32_t VQSM_CDECL HostReadWriteBootSector(uint32_t drive, uint32_t target, uint32_t write,
                                            void* buffer);
uint32_t VQSM_CDECL HostReadWriteSectorCHS(uint32_t biosDrive, uint32_t head, uint32_t cylinder,
                                           uint32_t sector, uint32_t write, void* buffer,
                                           uint32_t size);
uint32_t VQSM_CDECL HostReadWriteSectorLBA(uint32_t volume, uint32_t sector, uint32_t write,
                                           void* buffer, uint32_t sectorSize);
uint32_t VQSM_CDECL HostGetDriveGeometry(uint32_t drive, ZnaDriveGeometry* geometry);

}  // namespace vqsm
