/// How the names of a zip's members are read: in code page 437, unless a member's flag says that
/// its name is UTF-8. No state is kept.
#pragma once

#include <archive.h>

#include <cstdint>
#include <optional>
#include <string>

#include "file_access/file.h"

namespace xio {

/// Has libarchive read the names that are not marked as UTF-8 in code page 437.
void ReadZipNamesInCodePage437(archive* handle);

/// The name in the local header that ends where a member's data begins. libarchive drops a name
/// that is marked as UTF-8 but is not; read here, its bad bytes become replacement characters.
std::optional<std::wstring> ReadLocalName(File& file, uint64_t dataOffset);

}  // namespace xio
