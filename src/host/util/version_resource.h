/// What a file tells about its own version. Any thread may ask.
#pragma once

#include <cstdint>
#include <string>

namespace vqsm {

struct FileVersionRecord {
  bool filled = false;

  std::wstring originalFilename;
  std::wstring productName;
  std::wstring companyName;
  std::wstring legalCopyright;
  std::wstring fileDescription;
  std::wstring internalName;
  std::wstring productVersion;
  std::wstring fileVersion;

  /// The four numbers joined by dots; `fileVersion` when they are all 0.
  std::wstring versionText;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t revision = 0;
};

/// False for a file without a readable version resource. A filled record is left as it is.
bool ReadFileVersionRecord(const std::wstring& path, FileVersionRecord& record);

/// The release date that an engine's ini file gives for its file set; empty when it gives none.
std::wstring ReadFileSetReleaseDate(const std::wstring& iniPath);

}  // namespace vqsm
