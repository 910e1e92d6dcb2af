/// A developer's check that a document's digest is that of the file which it names. It runs only
/// with `UpstreamCheckLogDir` set. Any thread may call it.
#pragma once

#include <cstddef>
#include <string_view>

#include "records/client/json_value.h"

namespace vqsm {

// The two elements of a document.
inline constexpr size_t kHashElement = 0;
inline constexpr size_t kFileElement = 1;
/// Precedes the digits of the hash element.
inline constexpr std::string_view kSha1Kind = "01";

/// Appends the document to "upstream_error.log" in that folder when the file has another digest.
void CheckUpstreamHash(const JsonValue& document);

}  // namespace vqsm
