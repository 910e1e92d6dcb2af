#include "file_access/zip_names.h"

#include <windows.h>

#include "file_access/names.h"
#include "file_access/zip_local_header.h"

namespace xio {
namespace {

constexpr char kZipFormat[] = "zip";
constexpr char kNameCharsetOption[] = "hdrcharset";
constexpr char kNameCharset[] = "CP437";
constexpr UINT kNameCodePage = 437;

}  // namespace

void ReadZipNamesInCodePage437(archive* handle) {
  archive_read_set_format_option(handle, kZipFormat, kNameCharsetOption, kNameCharset);
}

std::wstring DecodeZipName(std::string_view bytes, uint16_t flags) {
  return Widen(bytes, (flags & kZipUtf8NameFlag) != 0 ? CP_UTF8 : kNameCodePage);
}

}  // namespace xio
