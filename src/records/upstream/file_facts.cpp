#include "records/upstream/file_facts.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "engines/object_hashes.h"
#include "host/settings/settings.h"
#include "host/util/clock.h"
#include "host/util/file_system.h"
#include "host/util/handles.h"
#include "host/util/impersonation.h"
#include "host/util/long_paths.h"
#include "host/util/version_resource.h"
#include "host/util/volumes.h"
#include "records/client/tiva_client.h"

namespace vqsm {
namespace {

constexpr int64_t kMaxZoneBytes = 32768;
constexpr size_t kDriveRootLength = 3;

struct VersionText {
  const wchar_t* name;
  std::wstring FileVersionRecord::* value;
};
constexpr VersionText kVersionTexts[] = {
    {L"CompanyName", &FileVersionRecord::companyName},
    {L"FileDescription", &FileVersionRecord::fileDescription},
    {L"FileVersion", &FileVersionRecord::fileVersion},
    {L"InternalName", &FileVersionRecord::internalName},
    {L"LegalCopyright", &FileVersionRecord::legalCopyright},
    {L"OriginalFilename", &FileVersionRecord::originalFilename},
    {L"ProductName", &FileVersionRecord::productName},
    {L"ProductVersion", &FileVersionRecord::productVersion},
};

std::string FormatFileTime(const FILETIME& fileTime) {
  SYSTEMTIME time{};
  FileTimeToSystemTime(&fileTime, &time);
  return FormatIsoUtcTime(time);
}

UINT DriveTypeOf(std::wstring_view path) {
  return GetDriveTypeW(
      std::wstring(WithoutPrefixOfDrive(path).substr(0, kDriveRootLength)).c_str());
}

bool IsPlainText(char c) { return (c >= ' ' && c <= '~') || c == '\r' || c == '\n'; }

}  // namespace

std::wstring BuildFileInfoText(const std::wstring& path) {
  FileVersionRecord version;
  if (IsRemotePath(path) || !ReadFileVersionRecord(ToFileSystemPath(path), version)) return {};
  std::wstring text;
  for (const auto& [name, value] : kVersionTexts) {
    if (!(version.*value).empty()) text += std::wstring(name) + L": " + version.*value + L"; ";
  }
  return text;
}

JsonValue BuildFileInfo2Object(const std::wstring& path) {
  const std::optional<WIN32_FIND_DATAW> entry = FindPathEntry(ToFileSystemPath(path).c_str());
  if (!entry) return nullptr;
  const CTivaClient& client = GetTivaClient();
  JsonValue info = client.JsonNewObject();
  client.JsonAddString(info, "created", FormatFileTime(entry->ftCreationTime));
  client.JsonAddString(info, "accessed", FormatFileTime(entry->ftLastAccessTime));
  client.JsonAddString(info, "modified", FormatFileTime(entry->ftLastWriteTime));
  client.JsonAddInt(info, "attributes", static_cast<int32_t>(entry->dwFileAttributes));
  client.JsonAddInt(info, "drivetype", static_cast<int32_t>(DriveTypeOf(path)));
  client.JsonAddInt(info, "size", static_cast<int32_t>(entry->nFileSizeLow));
  return info;
}

std::optional<std::string> ReadZoneIdentifierText(const std::wstring& path) {
  if (path.empty()) return std::nullopt;
  // The file's own name may need the prefix, or only the longer name of its stream.
  const std::wstring name = ToFileSystemPath(ToFileSystemPath(path) + L":Zone.Identifier");
  const ActAsProcess asProcess;
  const HandleHolder stream(CreateFileW(name.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size;
  if (!stream || !GetFileSizeEx(stream.Get(), &size) || size.QuadPart > kMaxZoneBytes) {
    return std::nullopt;
  }
  std::string text(size.LowPart, '\0');
  DWORD read = 0;
  if (!ReadFile(stream.Get(), text.data(), text.size(), &read, nullptr) || read != text.size() ||
      !std::ranges::all_of(text, IsPlainText)) {
    return std::nullopt;
  }
  return text;
}

std::optional<Sha1Digest> ComputeCurrentSha1(const std::wstring& path) {
  HiveFileHashes hashes;
  if (!ComputeFileHashesByPath(ToFileSystemPath(path), hashes, GetSettings().MaxULFileSize,
                               WantedHashes::Sha1) ||
      hashes.sha1.IsZero()) {
    return std::nullopt;
  }
  return hashes.sha1;
}

}  // namespace vqsm
