/// Tells compound files and mail stores from other objects by their first bytes. Any thread may
/// ask.
#pragma once

#include <cstddef>
#include <span>

#include "scanner/model/object_scan_request.h"

namespace vqsm {

/// Reads through `handle` and leaves it at offset 0 or, when it is 0, opens `path` for the moment.
/// `Unknown` for an object that cannot be read or is too short to tell.
ObjectFormat SniffObjectFormat(FileHandleId handle, const wchar_t* path);

/// True for the head of a quoted mbox mailbox or of a mail program's database.
bool IsMailStoreSignature(std::span<const std::byte> head);

}  // namespace vqsm
