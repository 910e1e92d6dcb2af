/// Archives for tests, written by libarchive.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vqsm::test {

enum class ArchiveKind { Zip, StoredZip, EncryptedZip, Tar, TarGz, Gzip };

/// Names and contents. A name that ends in a slash is a folder.
using ArchiveMembers = std::vector<std::pair<std::string, std::string>>;

std::string Pack(ArchiveKind kind, const ArchiveMembers& members);

}  // namespace vqsm::test
