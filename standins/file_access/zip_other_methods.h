/// Zip members of a method that `ZipMemberReader` does not unpack, such as PPMd, unpacked by
/// libarchive, which refuses those that it cannot unpack either. Used by one thread at a time.
#pragma once

#include <cstdint>

#include "file_access/file.h"
#include "file_access/member_reader.h"
#include "file_access/zip_directory.h"
#include "file_access/zip_member_data.h"

namespace xio {

/// True for the methods that `ZipMemberReader` unpacks.
bool IsReadByZipMemberReader(uint16_t method);

/// Gives `member` the content of the record's member, whose data is `data`, and the outcome of
/// its checks. libarchive reads it as a zip that holds only that member: a local header that says
/// what the record says, and the data. So only the record counts, as for the other methods.
void UnpackOtherMethod(File& zip, const ZipEntry& entry, const ZipMemberData& data,
                       Unpacking& unpacking, Member& member);

}  // namespace xio
