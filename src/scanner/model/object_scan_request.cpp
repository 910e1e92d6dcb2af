/*
 * Keeps an object's name in UTF-8 or ANSI, as the setting stood when the name was set, and
 * converts it for a host that does not take UTF-8.
 */
#include "scanner/model/object_scan_request.h"

#include "host/settings/settings.h"
#include "host/util/bounded_text.h"
#include "host/util/text.h"

namespace vqsm {
namespace {

constexpr size_t kUtf8NameBytes = 520;  // With the terminator.

}  // namespace

ObjectScanRequest::ObjectScanRequest(const wchar_t* path) : objectKind(ObjectKind::File) {
  wideName = path;
  SetObjectName(TextOrEmpty(path));
}

void ObjectScanRequest::SetObjectName(std::wstring_view name) {
  utf8Name = GetSettings().EnableUtf8Alerts != 0;
  if (utf8Name) {
    // A longer name is cut to at most 519 bytes, without splitting a character.
    CopyTruncated(std::span(narrowName).first(kUtf8NameBytes),
                  WholeUtf8Prefix(WideStringToUtf8(name), kUtf8NameBytes - 1));
    return;
  }
  const std::string ansi = WideToAnsi(name);
  // An ANSI name is not cut: 520 bytes fit with the terminator, and 521 or more leave the name
  // empty.
  CopyTruncated(narrowName, ansi.size() < sizeof(narrowName) ? ansi : std::string());
}

HostObjectName ObjectScanRequest::NameForHost(uint32_t scanFlags) const {
  const std::string_view name = FieldText(narrowName);
  if (!utf8Name || (scanFlags & VQSM_SCAN_UTF8)) return {std::string(name), utf8Name};
  std::wstring wide;
  std::string ansi;
  if (Utf8ToWide(name, wide)) WideToAnsiNoBestFit(wide, ansi, /*allowDefaultChar=*/false);
  return {ansi, false};
}

}  // namespace vqsm
