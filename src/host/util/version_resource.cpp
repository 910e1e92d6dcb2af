#include "host/util/version_resource.h"

#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "host/crash/fault_guard.h"
#include "host/util/libraries.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr size_t kLongestReleaseDate = 511;

struct Translation {
  uint16_t language;
  uint16_t codePage;
};
constexpr Translation kUsEnglish = {0x0409, 0x04E4};

struct StringField {
  const wchar_t* name;
  std::wstring FileVersionRecord::* field;
};
constexpr StringField kStringFields[] = {
    {L"OriginalFilename", &FileVersionRecord::originalFilename},
    {L"ProductName", &FileVersionRecord::productName},
    {L"CompanyName", &FileVersionRecord::companyName},
    {L"LegalCopyright", &FileVersionRecord::legalCopyright},
    {L"FileDescription", &FileVersionRecord::fileDescription},
    {L"InternalName", &FileVersionRecord::internalName},
    {L"ProductVersion", &FileVersionRecord::productVersion},
    {L"FileVersion", &FileVersionRecord::fileVersion},
};

struct VersionApi {
  VersionApi() {
    const ExportTableEntry table[] = {{query, "VerQueryValueW"},
                                      {read, "GetFileVersionInfoW"},
                                      {measure, "GetFileVersionInfoSizeW"}};
    module = BindLibrary(SystemFolderPath(L"version.dll"), table);
  }

  ModuleHolder module;
  decltype(VerQueryValueW)* query = nullptr;
  decltype(GetFileVersionInfoW)* read = nullptr;
  decltype(GetFileVersionInfoSizeW)* measure = nullptr;
};

const VersionApi& GetVersionApi() {
  static const VersionApi api;
  return api;
}

/// A file's version resource. The file may be hostile, so a fault in the system's parser counts as
/// a failure, and nothing outside the block is read.
class VersionBlock {
 public:
  bool Read(const wchar_t* path) {
    if (!api_.module) return false;
    DWORD size = 0;
    DWORD unused = 0;
    if (!RunContained([&] { size = api_.measure(path, &unused); }) || size == 0) return false;
    bytes_.resize(size);
    BOOL succeeded = FALSE;
    return RunContained([&] { succeeded = api_.read(path, 0, size, bytes_.data()); }) && succeeded;
  }

  /// The value at `path` as an array; empty when there is none. The system gives the length of a
  /// text in characters and that of other values in bytes.
  template <typename Element>
  std::vector<Element> Value(const std::wstring& path, size_t lengthUnit = 1) const {
    void* value = nullptr;
    UINT length = 0;
    BOOL found = FALSE;
    RunContained([&] { found = api_.query(bytes_.data(), path.c_str(), &value, &length); });
    const size_t offset =
        reinterpret_cast<uintptr_t>(value) - reinterpret_cast<uintptr_t>(bytes_.data());
    if (!found || offset >= bytes_.size()) return {};
    const size_t size = std::min(length * lengthUnit, bytes_.size() - offset);
    std::vector<Element> elements(size / sizeof(Element));
    if (!elements.empty()) std::memcpy(elements.data(), value, std::span(elements).size_bytes());
    return elements;
  }

 private:
  const VersionApi& api_ = GetVersionApi();
  std::vector<std::byte> bytes_;
};

std::wstring FindString(const VersionBlock& block, std::span<const Translation> translations,
                        const wchar_t* name) {
  for (const auto [language, codePage] : translations) {
    const std::wstring path =
        FormatWideString(LR"(\StringFileInfo\%04x%04x\)", language, codePage) + name;
    const std::vector<wchar_t> value = block.Value<wchar_t>(path, sizeof(wchar_t));
    std::wstring text(value.begin(), std::ranges::find(value, L'\0'));
    if (!text.empty()) return text;
  }
  return {};
}

void ReadVersionNumbers(const VersionBlock& block, FileVersionRecord& record) {
  const auto fixed = block.Value<VS_FIXEDFILEINFO>(L"\\");
  if (fixed.empty() || (fixed[0].dwFileVersionMS == 0 && fixed[0].dwFileVersionLS == 0)) {
    record.versionText = record.fileVersion;
    return;
  }
  record.major = HIWORD(fixed[0].dwFileVersionMS);
  record.minor = LOWORD(fixed[0].dwFileVersionMS);
  record.build = HIWORD(fixed[0].dwFileVersionLS);
  record.revision = LOWORD(fixed[0].dwFileVersionLS);
  record.versionText =
      FormatWideString(L"%d.%d.%d.%d", record.major, record.minor, record.build, record.revision);
}

}  // namespace

bool ReadFileVersionRecord(const std::wstring& path, FileVersionRecord& record) {
  if (record.filled) return true;
  VersionBlock block;
  if (!block.Read(path.c_str())) return false;

  auto translations = block.Value<Translation>(LR"(\VarFileInfo\Translation)");
  translations.insert(translations.begin(), kUsEnglish);
  for (const auto& [name, field] : kStringFields) {
    record.*field = FindString(block, translations, name);
  }
  ReadVersionNumbers(block, record);
  record.filled = true;
  return true;
}

std::wstring ReadFileSetReleaseDate(const std::wstring& iniPath) {
  wchar_t date[kLongestReleaseDate + 1];
  const DWORD length = GetPrivateProfileStringW(L"Version", L"File_set_release_date", L"", date,
                                                std::size(date), iniPath.c_str());
  return {date, length};
}

}  // namespace vqsm
