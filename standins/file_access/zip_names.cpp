#include "file_access/zip_names.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "file_access/names.h"

namespace xio {
namespace {

constexpr char kZipFormat[] = "zip";
constexpr char kNameCharsetOption[] = "hdrcharset";
constexpr char kNameCharset[] = "CP437";
constexpr UINT kNameCodePage = 437;

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint16_t kUtf8NameFlag = 1 << 11;
constexpr uint64_t kLongestField = 0xFFFF;

#pragma pack(push, 1)
struct LocalHeader {
  uint32_t signature;
  uint16_t versionNeeded;
  uint16_t flags;
  uint16_t method;
  uint16_t time;
  uint16_t date;
  uint32_t crc;
  uint32_t compressedSize;
  uint32_t size;
  uint16_t nameLength;
  uint16_t extraLength;  ///< The extra field follows the name.
};
#pragma pack(pop)
static_assert(sizeof(LocalHeader) == 30);

/// How far before its data a header may begin: the name and the extra field come between.
constexpr uint64_t kLongestLocalHeader = sizeof(LocalHeader) + 2 * kLongestField;

/// The name of the header at `at`, if there is one whose name and extra field end where `bytes` do.
std::optional<std::wstring> NameIfHeaderEndsThere(std::string_view bytes, size_t at) {
  LocalHeader header;
  std::memcpy(&header, bytes.data() + at, sizeof header);
  const std::string_view rest = bytes.substr(at + sizeof header);
  if (header.signature != kLocalHeaderSignature ||
      rest.size() != size_t{header.nameLength} + header.extraLength) {
    return std::nullopt;
  }
  const UINT codePage = (header.flags & kUtf8NameFlag) != 0 ? CP_UTF8 : kNameCodePage;
  return Widen(rest.substr(0, header.nameLength), codePage);
}

}  // namespace

void ReadZipNamesInCodePage437(archive* handle) {
  archive_read_set_format_option(handle, kZipFormat, kNameCharsetOption, kNameCharset);
}

std::optional<std::wstring> ReadLocalName(File& file, uint64_t dataOffset) {
  const uint64_t first = dataOffset - std::min(dataOffset, kLongestLocalHeader);
  std::string bytes(dataOffset - first, '\0');
  if (file.ReadAt(first, std::as_writable_bytes(std::span(bytes))) != bytes.size()) {
    return std::nullopt;
  }
  // The header is the nearest one before the data that reaches it exactly.
  for (size_t fixedEnd = bytes.size(); fixedEnd >= sizeof(LocalHeader); --fixedEnd) {
    if (auto name = NameIfHeaderEndsThere(bytes, fixedEnd - sizeof(LocalHeader))) return name;
  }
  return std::nullopt;
}

}  // namespace xio
