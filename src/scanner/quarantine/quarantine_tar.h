/// Turns the quarantine blob of a system-scan engine into TAR data and back. No state is kept.
/// Malformed input and lack of memory give false and an empty output. The input may be a view of
/// the output.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace vqsm {

/// With `obfuscate` the key and the data stay as they are; without it the TAR data holds a zero key
/// and plain data.
bool ExportQuarantineBlobToTar(std::span<const std::byte> blob, std::vector<std::byte>& tar,
                               bool obfuscate);

bool ImportQuarantineBlobFromTar(std::span<const std::byte> tar, std::vector<std::byte>& blob);

}  // namespace vqsm
