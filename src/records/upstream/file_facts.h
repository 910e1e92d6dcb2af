/// What an upstream document tells from the file on disk. A path may have the long-path prefix or
/// lack it. No state is kept.
#pragma once

#include <optional>
#include <string>

#include "host/util/digest.h"
#include "records/client/json_value.h"

namespace vqsm {

/// The texts of the version resource, each as "Name: value; ". Empty for a file without any, and
/// for one on another computer.
std::wstring BuildFileInfoText(const std::wstring& path);
/// Times, attributes, drive type and size; none for a file that cannot be found.
JsonValue BuildFileInfo2Object(const std::wstring& path);
/// The stream in which browsers mark a download; none unless it is a short, plain text.
std::optional<std::string> ReadZoneIdentifierText(const std::wstring& path);
/// None for a file that cannot be read or is above `MaxULFileSize`.
std::optional<Sha1Digest> ComputeCurrentSha1(const std::wstring& path);

}  // namespace vqsm
