/*
 * Reads and writes raw sectors of volumes and physical drives for the engines. The Host functions
 * check the drive number and the buffer, then pass the work to helpers that turn an address into a
 * byte offset, which Transfer moves. One number space covers both kinds of drive: volumes count
 * from 0, physical drives from VQSM_FIRST_BIOS_DRIVE, and numbers in between are refused. No
 * handle or other state is shared between calls, as each transfer opens the drive for itself.
 */
#include "engines/sector_access.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/util/boundary.h"
#include "host/util/handles.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

// QueryGeometry lets Windows write a DISK_GEOMETRY straight into this structure, so the two must
// match in size and also in member order, which isn't checked here.
static_assert(sizeof(ZnaDriveGeometry) == sizeof(DISK_GEOMETRY));

// Five attempts with four pauses between them: a drive that doesn't open costs about 400 ms.
constexpr int kGeometryAttempts = 5;
constexpr DWORD kGeometryPauseMs = 100;
// Boot record access refuses larger sectors before a buffer of that size is allocated.
constexpr uint32_t kMaxSectorSize = 65534;

bool IsVolume(uint32_t drive) { return drive < VQSM_VOLUME_COUNT; }
bool IsBiosDrive(uint32_t drive) { return drive >= VQSM_FIRST_BIOS_DRIVE; }

// Volume 2 opens drive C, and VQSM_FIRST_BIOS_DRIVE + 1 opens PHYSICALDRIVE1. A number that is
// neither kind must be refused before this, or the subtraction wraps. Write access is requested
// only when needed, so reading doesn't depend on that right.
HandleHolder OpenDrive(uint32_t drive, bool write) {
  const std::wstring path =
      IsVolume(drive) ? FormatWideString(L"\\\\.\\%c:", L'A' + drive)
                      : FormatWideString(L"\\\\.\\PHYSICALDRIVE%i", drive - VQSM_FIRST_BIOS_DRIVE);
  return HandleHolder(CreateFileW(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0),
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr));
}

std::optional<ZnaDriveGeometry> QueryGeometry(uint32_t drive) {
  if (!IsVolume(drive) && !IsBiosDrive(drive)) return std::nullopt;
  HandleHolder device = OpenDrive(drive, /*write=*/false);
  // Only the opening is retried; a failed geometry query on an open drive is final.
  for (int attempt = 1; !device && attempt < kGeometryAttempts; ++attempt) {
    Sleep(kGeometryPauseMs);
    device = OpenDrive(drive, /*write=*/false);
  }
  ZnaDriveGeometry geometry{};
  DWORD returned = 0;
  if (!device || !DeviceIoControl(device.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                  &geometry, sizeof(geometry), &returned, nullptr)) {
    return std::nullopt;
  }
  return geometry;
}

/// True when all of `data` moved.
bool Transfer(uint32_t drive, int64_t offset, bool write, std::span<std::byte> data) {
  // A handle of its own means a file position of its own, so transfers on several threads don't
  // disturb each other.
  const HandleHolder device = OpenDrive(drive, write);
  if (!device || !SetFilePointerEx(device.Get(), {.QuadPart = offset}, nullptr, FILE_BEGIN)) {
    return false;
  }
  DWORD moved = 0;
  const BOOL succeeded = write ? WriteFile(device.Get(), data.data(), data.size(), &moved, nullptr)
                               : ReadFile(device.Get(), data.data(), data.size(), &moved, nullptr);
  // Windows may report success for a read that ends early, so the count has to match as well.
  return succeeded && moved == data.size();
}

std::span<std::byte> Bytes(void* buffer, uint32_t size) {
  return {static_cast<std::byte*>(buffer), size};
}

// Sectors are counted in units of VQSM_SECTOR_SIZE, whatever the drive's own sector size is, and a
// call moves exactly one. The multiplication is checked because the offset must fit a signed
// 64-bit value.
bool TransferSector(uint32_t drive, uint64_t sector, bool write, void* buffer, uint32_t size) {
  int64_t offset = 0;
  if (size != VQSM_SECTOR_SIZE || __builtin_mul_overflow(sector, size, &offset)) return false;
  return Transfer(drive, offset, write, Bytes(buffer, size));
}

// Needs the geometry to turn cylinder, head and sector into a sector number, so it fails when the
// drive can't be queried.
bool TransferChs(uint32_t drive, uint32_t head, uint32_t cylinder, uint32_t sector, bool write,
                 void* buffer, uint32_t size) {
  const auto geometry = QueryGeometry(drive);
  if (!geometry) return false;
  // The first sector is moved in the drive's own size, if the buffer can hold it. This works on
  // drives with larger sectors, while other addresses go through TransferSector and its fixed
  // size.
  if (cylinder == 0 && head == 0 && sector == 1) {
    const uint32_t whole = geometry->bytesPerSector;
    return whole != 0 && whole <= size && Transfer(drive, 0, write, Bytes(buffer, whole));
  }
  // With 16 tracks per cylinder and 63 sectors per track, cylinder 2, head 3, sector 4 is track 2
  // * 16 + 3 = 35 and sector number 35 * 63 + 3 = 2208. Sectors count from 1, hence the
  // subtraction; the caller has refused 0, which would wrap.
  const uint64_t track = uint64_t{cylinder} * geometry->tracksPerCylinder + head;
  uint64_t number = 0;
  return !__builtin_mul_overflow(track, geometry->sectorsPerTrack, &number) &&
         !__builtin_add_overflow(number, sector - 1, &number) &&
         TransferSector(drive, number, write, buffer, size);
}

/// A drive moves only whole sectors, which may be larger than the record in the engine's buffer.
bool TransferMasterBootRecord(uint32_t drive, bool write, std::span<std::byte> record) {
  const auto geometry = QueryGeometry(drive);
  if (!geometry || geometry->bytesPerSector > kMaxSectorSize) return false;
  if (geometry->bytesPerSector <= record.size()) return Transfer(drive, 0, write, record);

  std::vector<std::byte> sector(geometry->bytesPerSector);
  // Needed for writing too: the bytes behind the record go back to the drive with it, so they must
  // be the present ones. If this read fails, nothing is written.
  if (!Transfer(drive, 0, /*write=*/false, sector)) return false;
  if (!write) {
    std::copy_n(sector.begin(), record.size(), record.begin());
    return true;
  }
  // Replaces only the start of the sector. With 4096-byte sectors, everything after the record is
  // written back as it was read.
  std::ranges::copy(record, sector.begin());
  return Transfer(drive, 0, /*write=*/true, sector);
}

}  // namespace

// A boot sector target carries a capital drive letter, so 'C' becomes volume 2. Other targets
// already carry a physical drive's number, which is passed on unchanged.
BootRecordAddress BootRecordAddress::OfTarget(uint32_t drive, TargetKind targetKind) {
  if (targetKind == TargetKind::BootSector) return {drive - 'A', VQSM_BOOT_TARGET_VOLUME};
  return {drive, VQSM_BOOT_TARGET_MBR};
}

// Tries a real read of one record through the function that engines use, and drops the bytes. The
// geometry check comes first, so a drive that can't be queried isn't read at all.
bool CheckBootSectorReadable(uint32_t drive, TargetKind targetKind) {
  const auto address = BootRecordAddress::OfTarget(drive, targetKind);
  const auto geometry = QueryGeometry(address.drive);
  if (!geometry || geometry->bytesPerSector > kMaxSectorSize) return false;
  std::byte record[VQSM_SECTOR_SIZE];
  return HostReadWriteBootSector(address.drive, address.target, /*write=*/0, record) != 0;
}

// A volume's boot record is simply its sector 0; a master boot record exists only on a physical
// drive. The buffer must hold VQSM_SECTOR_SIZE bytes, as no size is passed.
uint32_t VQSM_CDECL HostReadWriteBootSector(uint32_t drive, uint32_t target, uint32_t write,
                                            void* buffer) {
  if (target == VQSM_BOOT_TARGET_VOLUME) {
    return HostReadWriteSectorLBA(drive, 0, write, buffer, VQSM_SECTOR_SIZE);
  }
  if (target != VQSM_BOOT_TARGET_MBR || !IsBiosDrive(drive) || !buffer) return 0;
  return AtBoundary(0U, [&] {
    return TransferMasterBootRecord(drive, write != 0, Bytes(buffer, VQSM_SECTOR_SIZE));
  });
}

// Physical drives only. Note that the head comes before the cylinder.
uint32_t VQSM_CDECL HostReadWriteSectorCHS(uint32_t biosDrive, uint32_t head, uint32_t cylinder,
                                           uint32_t sector, uint32_t write, void* buffer,
                                           uint32_t size) {
  if (!IsBiosDrive(biosDrive) || sector == 0 || !buffer) return 0;
  return AtBoundary(
      0U, [&] { return TransferChs(biosDrive, head, cylinder, sector, write != 0, buffer, size); });
}

// Volumes only; a physical drive's number gives 0. The sector size must be VQSM_SECTOR_SIZE, or
// TransferSector refuses it.
uint32_t VQSM_CDECL HostReadWriteSectorLBA(uint32_t volume, uint32_t sector, uint32_t write,
                                           void* buffer, uint32_t sectorSize) {
  if (!IsVolume(volume) || !buffer) return 0;
  return AtBoundary(0U,
                    [&] { return TransferSector(volume, sector, write != 0, buffer, sectorSize); });
}

uint32_t VQSM_CDECL HostGetDriveGeometry(uint32_t drive, ZnaDriveGeometry* geometry) {
  if (!geometry) return 0;
  return AtBoundary(0U, [&] {
    // On failure the caller's structure becomes all zeros, so a default has to be filled in after
    // the call, as ScanBootSector does.
    const auto found = QueryGeometry(drive);
    *geometry = found.value_or(ZnaDriveGeometry{});
    return found.has_value();
  });
}

}  // namespace vqsm
