/// How the names of a zip's members are read: in code page 437, unless a member's flag says that
/// its name is UTF-8. No state is kept.
#pragma once

#include <archive.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace xio {

/// Has libarchive read the names that are not marked as UTF-8 in code page 437.
void ReadZipNamesInCodePage437(archive* handle);

/// A name as a member's record holds it. The bad bytes of a name that is marked as UTF-8 but is
/// not become replacement characters.
std::wstring DecodeZipName(std::string_view bytes, uint16_t flags);

}  // namespace xio
