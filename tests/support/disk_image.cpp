/*
 * Redirects a module's CreateFileW and DeviceIoControl so that drive names open image files. Open
 * notes the sector size for each handle it gives out, and Control uses that to make up a geometry.
 * Calls that concern neither drives nor geometry go on to the original functions.
 */
#include "support/disk_image.h"

#include <string_view>

#include "support/test_folder.h"

namespace vqsm::test {
namespace {

// The replacements are static functions without an object, so they find the current set here.
DiskImages* g_disks;

constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";

std::wstring DevicePath(const std::string& device) {
  return std::wstring(kDevicePrefix) + std::wstring(device.begin(), device.end());
}

bool IsDrive(std::wstring_view name) {
  // Matches a volume such as "\\.\C:" but not a file path on it, which does not end in a colon.
  return name.starts_with(DevicePath("PHYSICALDRIVE")) ||
         (name.starts_with(kDevicePrefix) && name.ends_with(L':'));
}

}  // namespace

DiskImages::DiskImages(HMODULE module)
    : open_(module, "CreateFileW", &Open), control_(module, "DeviceIoControl", &Control) {
  g_disks = this;
}

DiskImages::~DiskImages() { g_disks = nullptr; }

void DiskImages::Add(const std::string& device, const std::string& content,
                     uint32_t bytesPerSector) {
  const std::wstring path = TestFolder() + L"\\disks\\" + std::to_wstring(images_.size()) + L".img";
  WriteTestFile(path, content);
  // A device that is added twice keeps its first image, because emplace does not replace an entry.
  images_.emplace(DevicePath(device), Image{path, bytesPerSector});
}

std::string DiskImages::Content(const std::string& device) const {
  return ReadTestFile(images_.at(DevicePath(device)).path);
}

HANDLE WINAPI DiskImages::Open(const wchar_t* name, DWORD access, DWORD share,
                               SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                               HANDLE pattern) {
  auto* const open = g_disks->open_.Original();
  if (!name || !IsDrive(name)) {
    return open(name, access, share, security, disposition, flags, pattern);
  }
  const auto image = g_disks->images_.find(name);
  if (image == g_disks->images_.end()) {
    // Hides the machine's real drives: one that was not added looks absent.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE file =
      open(image->second.path.c_str(), access, share, security, disposition, flags, pattern);
  // Only the handle map needs the lock. The images do not change while a scan runs.
  const std::lock_guard lock(g_disks->mutex_);
  // Assigning rather than inserting matters because closed handles are not removed, and the system
  // may give out the same value again.
  g_disks->sectorSizes_[file] = image->second.bytesPerSector;
  return file;
}

BOOL WINAPI DiskImages::Control(HANDLE device, DWORD code, void* input, DWORD inputSize,
                                void* output, DWORD outputSize, DWORD* returned,
                                OVERLAPPED* overlapped) {
  if (code != IOCTL_DISK_GET_DRIVE_GEOMETRY) {
    return g_disks->control_.Original()(device, code, input, inputSize, output, outputSize,
                                        returned, overlapped);
  }
  const std::lock_guard lock(g_disks->mutex_);
  const auto sectorSize = g_disks->sectorSizes_.find(device);
  if (sectorSize == g_disks->sectorSizes_.end() || outputSize < sizeof(DISK_GEOMETRY)) return FALSE;
  DISK_GEOMETRY geometry{{}, FixedMedia, kTracksPerCylinder, kSectorsPerTrack, sectorSize->second};
  // With 512-byte sectors a cylinder has 2 * 4 * 512 = 4096 bytes, so an image of 10000 bytes has
  // 2 cylinders and the rest is not counted.
  geometry.Cylinders.QuadPart =
      GetFileSize(device, nullptr) / (kTracksPerCylinder * kSectorsPerTrack * sectorSize->second);
  *static_cast<DISK_GEOMETRY*>(output) = geometry;
  *returned = sizeof(geometry);
  return TRUE;
}

}  // namespace vqsm::test
