#include "host/util/volumes.h"

#include <windows.h>
#include <winioctl.h>

#include <cwchar>
#include <cwctype>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/util/critical_section.h"
#include "host/util/handles.h"
#include "host/util/long_paths.h"
#include "host/util/os_info.h"
#include "host/util/text.h"
#include "host/util/ticks.h"

namespace vqsm {
namespace {

constexpr uint32_t kDriveTableLifeMs = 5000;
constexpr size_t kDriveRootsCapacity = 256;

class CNetworkPathManager {
 public:
  CNetworkPathManager() { UpperCaseWide(ReadComputerName(), computerName_); }

  UINT DriveType(wchar_t letter) {
    const std::lock_guard lock(lock_);
    if (const auto type = Find(letter)) return *type;
    RefreshDriveTypeTable();
    // A letter that the process cannot see is a drive that some logon session has mapped.
    return Find(letter).value_or(g_isXpOrLater ? DRIVE_REMOTE : DRIVE_UNKNOWN);
  }

  bool IsThisComputer(std::wstring_view host) const {
    std::wstring upperHost;
    return !host.empty() && UpperCaseWide(host, upperHost) && upperHost == computerName_;
  }

 private:
  struct Drive {
    wint_t upperLetter;
    UINT type;
  };

  std::optional<UINT> Find(wchar_t letter) const {
    const wint_t upperLetter = std::towupper(letter);
    for (const Drive& drive : drives_) {
      if (drive.upperLetter == upperLetter) return drive.type;
    }
    return std::nullopt;
  }

  void RefreshDriveTypeTable() {
    if (refreshTick_ && TicksSince(*refreshTick_) < kDriveTableLifeMs) return;
    drives_.clear();
    refreshTick_ = GetTickCount();
    wchar_t roots[kDriveRootsCapacity];
    const DWORD length = GetLogicalDriveStringsW(std::size(roots), roots);
    if (length == 0 || length >= std::size(roots)) return;
    for (const wchar_t* root = roots; *root; root += std::wcslen(root) + 1) {
      drives_.push_back({std::towupper(*root), GetDriveTypeW(root)});
    }
  }

  CriticalSection lock_;
  std::vector<Drive> drives_;
  std::optional<uint32_t> refreshTick_;
  std::wstring computerName_;  ///< In upper case. It never changes, so it needs no lock.
};

CNetworkPathManager& GetNetworkPathManager() {
  static CNetworkPathManager manager;
  return manager;
}

/// The computer that a network path names, in its plain or its long form; none for other paths.
std::optional<std::wstring_view> HostOfPath(std::wstring_view path) {
  if (path.starts_with(kLongUncPrefix) && path.substr(kLongUncPrefix.size()).starts_with(L'\\')) {
    path.remove_prefix(kLongUncPrefix.size() + 1);
  } else if (path.starts_with(LR"(\\)") && !path.starts_with(kLongPathPrefix)) {
    path.remove_prefix(2);
  } else {
    return std::nullopt;
  }
  return path.substr(0, path.find(L'\\'));
}

/// A dot is the name under which a computer reaches its own devices.
bool IsLocalHost(std::wstring_view host) {
  return host == L"." || GetNetworkPathManager().IsThisComputer(host);
}

CheckedHandle OpenDevice(const std::wstring& name, DWORD access) {
  return CheckedHandle(CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace

UINT GetCachedDriveType(wchar_t letter) { return GetNetworkPathManager().DriveType(letter); }

bool IsLocalComputerUncPath(std::wstring_view path) {
  return path.starts_with(LR"(\\)") && !IsRemotePath(path);
}

bool IsLocalFixedPath(std::wstring_view path) {
  if (const auto host = HostOfPath(path)) return IsLocalHost(*host);
  path = WithoutPrefixOfDrive(path);
  return path.size() >= 2 && GetCachedDriveType(path.front()) == DRIVE_FIXED;
}

bool IsRemotePath(std::wstring_view path) {
  if (const auto host = HostOfPath(path)) return !IsLocalHost(*host);
  path = WithoutPrefixOfDrive(path);
  return path.find(L':') == 1 && GetCachedDriveType(path.front()) == DRIVE_REMOTE;
}

bool IsReadOnlyOrCdromVolumeA(std::string_view path) {
  if (path.starts_with(R"(\\?\)") && path.find(':') == kLongPathPrefix.size() + 1) {
    path.remove_prefix(kLongPathPrefix.size());
  }
  if (path.empty() || path.starts_with('\\')) return false;
  const char root[] = {path.front(), ':', '\\', '\0'};
  DWORD flags = 0;
  if (GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME) != 0) {
    return true;
  }
  return GetDriveTypeA(root) == DRIVE_CDROM;
}

bool HasAlternateStreamName(std::wstring_view path) {
  path = WithoutPrefixOfDrive(path);
  const size_t colon = path.find(L':');
  if (colon == path.npos) return false;
  return path.starts_with(L'\\') || path.find(L':', colon + 1) != path.npos;
}

uint32_t CountPhysicalDrives() {
  uint32_t count = 0;
  while (OpenDevice(LR"(\\.\PHYSICALDRIVE)" + std::to_wstring(count), 0)) ++count;
  return count;
}

bool HasDriveGeometry(char letter) {
  const CheckedHandle volume = OpenDevice(FormatWideString(LR"(\\.\%hc:)", letter), GENERIC_READ);
  DISK_GEOMETRY geometry;
  DWORD returned = 0;
  return volume && DeviceIoControl(volume.Get(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                   &geometry, sizeof(geometry), &returned, nullptr);
}

}  // namespace vqsm
