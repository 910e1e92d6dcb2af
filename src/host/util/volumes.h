/// Questions about drives, volumes and where a path lies. Any thread may ask them.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

namespace vqsm {

/// `GetDriveTypeW` of a drive letter, from a table that is refreshed at most every five seconds.
UINT GetCachedDriveType(wchar_t letter);
/// True when the host of a path that begins with two backslashes is this computer.
bool IsLocalComputerUncPath(std::wstring_view path);
bool IsLocalFixedPath(std::wstring_view path);
/// True for a path on a remote drive, or on a share of another computer.
bool IsRemotePath(std::wstring_view path);
bool IsReadOnlyOrCdromVolumeA(std::string_view path);
bool HasAlternateStreamName(std::wstring_view path);

uint32_t CountPhysicalDrives();
bool HasDriveGeometry(char letter);

}  // namespace vqsm
