/// Drives made of image files: Wine opens real ones but cannot read their sectors. One set exists
/// at a time; create it, add its drives and destroy it while no scan runs.
#pragma once

#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "support/import_patch.h"

namespace vqsm::test {

/// While it lives, the module sees these drives and volumes and no others.
class DiskImages {
 public:
  static constexpr uint32_t kTracksPerCylinder = 2;
  static constexpr uint32_t kSectorsPerTrack = 4;

  /// By default for the library code that is linked into the test program.
  explicit DiskImages(HMODULE module = GetModuleHandleW(nullptr));
  ~DiskImages();

  /// `device` is the name without the leading "\\.\": "C:" or "PHYSICALDRIVE0".
  void Add(const std::string& device, const std::string& content, uint32_t bytesPerSector = 512);
  std::string Content(const std::string& device) const;

 private:
  struct Image {
    std::wstring path;
    uint32_t bytesPerSector;
  };

  static HANDLE WINAPI Open(const wchar_t* name, DWORD access, DWORD share,
                            SECURITY_ATTRIBUTES* security, DWORD disposition, DWORD flags,
                            HANDLE pattern);
  static BOOL WINAPI Control(HANDLE device, DWORD code, void* input, DWORD inputSize, void* output,
                             DWORD outputSize, DWORD* returned, OVERLAPPED* overlapped);

  std::map<std::wstring, Image> images_;
  std::mutex mutex_;
  std::map<HANDLE, uint32_t> sectorSizes_;  ///< Of the handles that were given out.
  ImportPatch<decltype(Open)> open_;
  ImportPatch<decltype(Control)> control_;
};

}  // namespace vqsm::test
