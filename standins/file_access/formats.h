/// Tells containers from other files by their own signatures, so that libarchive is only started
/// for a likely one.
#pragma once

#include "file_access/file.h"

namespace xio {

enum class Format {
  None,
  Zip,
  ZipWithoutDirectory,  ///< Cut short. Its members can only be read from the front.
  PrefixedZip,          ///< After bytes of another kind, such as the program that extracts it.
  Tar,
  Gzip,
  GzippedTar,  ///< Only `Container` tells this from `Gzip`.
  Packed,      ///< In bzip2, xz or lzma.
  PackedTar,   ///< Only `Container` tells this from `Packed`.
};

Format SniffFormat(File& file);

}  // namespace xio
